# The Windows cross sub-build's Qt half (included by the top CMakeLists.txt when QLR_WINDOWS_QT is
# given): QLR.exe and the test programs marked WINE, against the cached Qt (QLR_WINDOWS_QT),
# OpenSSL (QLR_WINDOWS_OPENSSL) and cpp-httplib (QLR_WINDOWS_HTTPLIB) of windows_qt.cmake.
list(APPEND CMAKE_FIND_ROOT_PATH ${QLR_WINDOWS_QT} ${QLR_WINDOWS_OPENSSL})
# moc, rcc and uic are the build machine's, from the same Qt release.
execute_process(COMMAND dpkg-architecture -qDEB_HOST_MULTIARCH OUTPUT_VARIABLE multiarch
    OUTPUT_STRIP_TRAILING_WHITESPACE)
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${multiarch}/cmake)
set(CMAKE_AUTOMOC ON)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Test PATHS ${QLR_WINDOWS_QT}/lib/cmake
    NO_DEFAULT_PATH)

add_library(OpenSSL::Crypto STATIC IMPORTED)
set_target_properties(OpenSSL::Crypto PROPERTIES IMPORTED_LOCATION ${QLR_WINDOWS_OPENSSL}/lib/libcrypto.a
    INTERFACE_INCLUDE_DIRECTORIES ${QLR_WINDOWS_OPENSSL}/include INTERFACE_LINK_LIBRARIES "ws2_32;crypt32")
add_library(OpenSSL::SSL STATIC IMPORTED)
set_target_properties(OpenSSL::SSL PROPERTIES IMPORTED_LOCATION ${QLR_WINDOWS_OPENSSL}/lib/libssl.a
    INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)

# The test fixtures' server: the same cpp-httplib, header-only, with TLS from the OpenSSL above.
add_library(qlr_http_fixture INTERFACE)
target_include_directories(qlr_http_fixture INTERFACE ${CMAKE_SOURCE_DIR}/tests)
target_include_directories(qlr_http_fixture SYSTEM INTERFACE ${QLR_WINDOWS_HTTPLIB}/include)
target_compile_definitions(qlr_http_fixture INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT)
target_link_libraries(qlr_http_fixture INTERFACE OpenSSL::SSL Threads::Threads ws2_32)

# The resource base beside the programs, as in the main build, for the test programs.
add_custom_target(qlr_resources ALL
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/resources ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/resources)
add_custom_target(qlr_windows_tests)
include(cmake/QlrTesting.cmake)

# qlr_windows_version_resource(TARGET VERSION): the program's icon and its version resource, which
# names VERSION.
enable_language(RC)
include(cmake/QlrVersion.cmake)
function(qlr_windows_version_resource target version)
    qlr_version_quad(${version} quad)
    string(REPLACE "." "," QLR_RC_VERSION_COMMAS ${quad})
    set(QLR_RC_VERSION ${version})
    set(QLR_RC_ICON ${CMAKE_SOURCE_DIR}/resources/app.ico)
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/qlr_exe.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()

# After the engine's folders: the layers above them and the tests.
macro(qlr_windows_program)
    foreach(dir prefs translations theme downloads intake video update app)
        add_subdirectory(${dir})
    endforeach()
    # A GUI program: no console window of its own.
    set_target_properties(QLR PROPERTIES WIN32_EXECUTABLE ON)
    qlr_windows_version_resource(QLR ${PROJECT_VERSION})
    foreach(dir common prefs translations theme downloads intake video update app)
        add_subdirectory(tests/${dir} EXCLUDE_FROM_ALL)
    endforeach()
    add_subdirectory(tests/windows/programs)
    add_subdirectory(tests/packaging/windows)
endmacro()
