# Shared test fixtures. A test folder that wants them does
#   include(${CMAKE_SOURCE_DIR}/tests/support/support.cmake)
# and links qlr_http_fixture (the in-process cpp-httplib server of http_fixture.h).
if(NOT TARGET qlr_http_fixture)
    find_package(PkgConfig REQUIRED)
    # Debian ships cpp-httplib as a compiled library; its pkg-config flags carry the feature macros
    # that fix the class layout, so they must come from there.
    pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
    add_library(qlr_http_fixture INTERFACE)
    target_include_directories(qlr_http_fixture INTERFACE ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(qlr_http_fixture INTERFACE PkgConfig::CPP_HTTPLIB Threads::Threads)
endif()
