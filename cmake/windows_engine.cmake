# The Windows programs, when the cross compiler and wine are installed: qlr-get.exe (the shared
# headers, the HTTP boundary, the engine and qlr-get cross-built for 64-bit Windows with
# mingw-w64, statically linked against a libcurl made from Debian's curl source package:
# Schannel, HTTP and HTTPS only) and, with the Qt for Windows of windows_qt.cmake, QLR.exe and the
# test programs marked WINE, all in one cross sub-build. The curl source is fetched once into the
# build folder; the library builds in the cross sub-build, so a rebuild neither fetches nor
# configures it again. Tests find the programs through the global properties QLR_GET_WINDOWS_EXE,
# QLR_WINDOWS_LAYOUT (the installed layout of QLR.exe) and QLR_WINDOWS_TEST_DIR.
find_program(QLR_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(QLR_MINGW_CC x86_64-w64-mingw32-gcc-posix)
if(NOT EXISTS "${QLR_MINGW_CXX}" OR NOT EXISTS "${QLR_MINGW_CC}" OR NOT QLR_WINE_FOUND)
    message(NOTICE "qlr-get.exe: the mingw-w64 cross compiler or wine64 is missing, so the Windows engine and "
                   "its tests are skipped (install g++-mingw-w64-x86-64-posix, wine and wine64 to build them)")
    return()
endif()

set(QLR_CURL_WINDOWS_DIR ${CMAKE_BINARY_DIR}/curl-windows)
set(QLR_CURL_SOURCE ${QLR_CURL_WINDOWS_DIR}/source)
if(NOT EXISTS ${QLR_CURL_SOURCE}/debian-source-version)
    message(STATUS "qlr-get.exe: fetching Debian's curl source package")
    execute_process(COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/debian_source.sh curl ${QLR_CURL_WINDOWS_DIR}
        RESULT_VARIABLE fetched OUTPUT_FILE ${QLR_CURL_WINDOWS_DIR}.log ERROR_FILE ${QLR_CURL_WINDOWS_DIR}.log
        TIMEOUT 600)
    if(NOT fetched EQUAL 0)
        file(STRINGS ${QLR_CURL_WINDOWS_DIR}.log fetch_log)
        list(POP_BACK fetch_log last_line)
        message(NOTICE "qlr-get.exe: Debian's curl source package could not be fetched (${last_line}; the whole "
                       "log is in ${QLR_CURL_WINDOWS_DIR}.log), so the Windows engine and its tests are skipped")
        return()
    endif()
endif()
file(STRINGS ${QLR_CURL_SOURCE}/debian-source-version QLR_CURL_WINDOWS_VERSION LIMIT_COUNT 1)
message(STATUS "qlr-get.exe: libcurl from Debian's curl ${QLR_CURL_WINDOWS_VERSION}")

set(QLR_ENGINE_CROSS_DIR ${CMAKE_BINARY_DIR}/engine-windows)
# The cross compiler must not see the build machine's /usr/include: the nlohmann headers go in as
# a copy of their folder.
get_target_property(QLR_NLOHMANN_DIRS nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
find_path(QLR_NLOHMANN_ROOT nlohmann/json.hpp HINTS ${QLR_NLOHMANN_DIRS} NO_CACHE)
file(COPY ${QLR_NLOHMANN_ROOT}/nlohmann DESTINATION ${QLR_ENGINE_CROSS_DIR}/include)
include(${CMAKE_SOURCE_DIR}/cmake/windows_qt.cmake)
set(QLR_CROSS_QT_ARGS)
set(QLR_CROSS_TARGETS)
if(QLR_WINDOWS_PROGRAM)
    set(QLR_CROSS_QT_ARGS -DQLR_WINDOWS_QT=${QLR_WINDOWS_QT_DIR} -DQLR_WINDOWS_OPENSSL=${QLR_WINDOWS_OPENSSL_DIR}
        -DQLR_WINDOWS_HTTPLIB=${QLR_WINDOWS_HTTPLIB_DIR})
    set(QLR_CROSS_TARGETS --target all qlr_windows_tests)
endif()

include(ExternalProject)
ExternalProject_Add(qlr_get_windows
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${QLR_ENGINE_CROSS_DIR}/build
    CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
        -DCMAKE_BUILD_TYPE=Release
        -DQLR_WINDOWS_ENGINE=ON
        -DQLR_CURL_SOURCE=${QLR_CURL_SOURCE}
        -DQLR_NLOHMANN_INCLUDE=${QLR_ENGINE_CROSS_DIR}/include
        -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${QLR_ENGINE_CROSS_DIR}/bin
        ${QLR_CROSS_QT_ARGS}
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> ${QLR_CROSS_TARGETS}
    INSTALL_COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QLR_ENGINE_CROSS_DIR}/bin/qlr-get.exe
        ${QLR_ENGINE_CROSS_DIR}/bin/file_acl.exe ${QLR_BIN_DIR}
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${QLR_ENGINE_CROSS_DIR}/bin/qlr-get.exe ${QLR_ENGINE_CROSS_DIR}/bin/file_acl.exe
        ${QLR_ENGINE_CROSS_DIR}/bin/qlr_quit.exe)

set_property(GLOBAL PROPERTY QLR_GET_WINDOWS_EXE ${QLR_BIN_DIR}/qlr-get.exe)
# The tests' helper that prints a file's access list.
set_property(GLOBAL PROPERTY QLR_FILE_ACL_WINDOWS_EXE ${QLR_BIN_DIR}/file_acl.exe)

if(NOT QLR_WINDOWS_PROGRAM)
    return()
endif()

# QLR.exe laid out as installed, in a folder of its own that an installer takes as it is.
set(QLR_WINDOWS_LAYOUT ${CMAKE_BINARY_DIR}/windows/QLR)
get_filename_component(QLR_MINGW_BIN ${QLR_MINGW_CXX} DIRECTORY)
find_program(QLR_MINGW_OBJDUMP x86_64-w64-mingw32-objdump HINTS ${QLR_MINGW_BIN})
find_program(QLR_MINGW_STRIP x86_64-w64-mingw32-strip HINTS ${QLR_MINGW_BIN})
find_path(QLR_QT_TRANSLATIONS qtbase_de.qm PATHS /usr/share/qt6/translations NO_CACHE)
add_custom_target(qlr_windows_layout ALL
    COMMAND ${CMAKE_COMMAND} -DLAYOUT=${QLR_WINDOWS_LAYOUT} -DPROGRAM=${QLR_ENGINE_CROSS_DIR}/bin/QLR.exe
        -DHOST=${QLR_BIN_DIR}/host/veskel_host.exe -DQT=${QLR_WINDOWS_QT_DIR} -DRESOURCES=${CMAKE_SOURCE_DIR}/resources
        -DTRANSLATIONS=${QLR_QT_TRANSLATIONS} -DCXX=${QLR_MINGW_CXX} -DOBJDUMP=${QLR_MINGW_OBJDUMP}
        -DSTRIP=${QLR_MINGW_STRIP} -P ${CMAKE_SOURCE_DIR}/cmake/windows_layout.cmake
    COMMENT "Laying out QLR.exe as installed")
add_dependencies(qlr_windows_layout qlr_get_windows veskel_host_windows)
set_property(GLOBAL PROPERTY QLR_WINDOWS_LAYOUT ${QLR_WINDOWS_LAYOUT})
set_property(GLOBAL PROPERTY QLR_WINDOWS_TEST_DIR ${QLR_ENGINE_CROSS_DIR}/bin)

# QLR-Setup-<version>.exe: the layout as an NSIS installer (makensis from Debian's nsis).
# qlr_windows_installer(TARGET OUTPUT file VERSION v PROGRAM QLR.exe [DEPENDS target...]) makes one
# of the layout with another QLR.exe (the test builds of the update's test); the tests find the
# shipping one through the global property QLR_WINDOWS_INSTALLER.
find_program(QLR_MAKENSIS makensis)
if(QLR_MAKENSIS)
    function(qlr_windows_installer target)
        cmake_parse_arguments(I "" "OUTPUT;VERSION;PROGRAM" "DEPENDS" ${ARGN})
        add_custom_target(${target} ALL
            COMMAND ${CMAKE_COMMAND} -DMAKENSIS=${QLR_MAKENSIS} -DSCRIPT=${CMAKE_SOURCE_DIR}/packaging/windows/qlr.nsi
                -DLAYOUT=${QLR_WINDOWS_LAYOUT} -DPROGRAM=${I_PROGRAM} -DQUIT_HELPER=${QLR_ENGINE_CROSS_DIR}/bin/qlr_quit.exe
                -DICON=${CMAKE_SOURCE_DIR}/resources/app.ico -DVERSION=${I_VERSION} -DSTRIP=${QLR_MINGW_STRIP}
                -DWORK=${CMAKE_CURRENT_BINARY_DIR}/${target} -DOUTPUT=${I_OUTPUT}
                -P ${CMAKE_SOURCE_DIR}/cmake/windows_installer.cmake
            COMMENT "Building the Windows installer ${I_OUTPUT}")
        add_dependencies(${target} qlr_windows_layout ${I_DEPENDS})
    endfunction()
    set(QLR_WINDOWS_INSTALLER ${CMAKE_BINARY_DIR}/QLR-Setup-${PROJECT_VERSION}.exe)
    qlr_windows_installer(qlr_windows_installer OUTPUT ${QLR_WINDOWS_INSTALLER} VERSION ${PROJECT_VERSION}
        PROGRAM ${QLR_WINDOWS_LAYOUT}/QLR.exe)
    set_property(GLOBAL PROPERTY QLR_WINDOWS_INSTALLER ${QLR_WINDOWS_INSTALLER})
else()
    message(NOTICE "QLR-Setup.exe: makensis not found, so the Windows installer and its tests are skipped "
                   "(install nsis)")
endif()

# The test programs marked WINE run from the cross build's folder (with the resource base beside
# them) with the cached Qt's DLLs (Qt Test among them, its plugins found from there) and the
# layout's mingw-w64 runtime DLLs. wine shows the build machine's / as drive Z:. wine hands no
# QT_ variable to a Windows program, so they run on Qt's windows platform, with real windows on
# the shared X server.
set(QLR_WINDOWS_TEST_ENV ${QLR_WINE_ENV} "WINEPATH=Z:${QLR_WINDOWS_QT_DIR}/bin\;Z:${QLR_WINDOWS_LAYOUT}")

# qlr_add_wine_test(NAME PROGRAM [TIMEOUT s] [LOCKS ...] [ENV ...] [ARGS ...]): ctest runs the
# Windows test program PROGRAM.exe of the cross build under wine as NAME_wine.
if(NOT QLR_XVFB)
    message(NOTICE "QLR.exe: Xvfb not found, so the Windows test programs are not run under wine (install xvfb)")
endif()
function(qlr_add_wine_test name program)
    if(NOT QLR_XVFB)
        return()
    endif()
    cmake_parse_arguments(W "" "TIMEOUT" "LOCKS;ENV;ARGS" ${ARGN})
    qlr_wine_prefix_fixture()
    add_test(NAME ${name}_wine COMMAND sh ${CMAKE_SOURCE_DIR}/tests/support/wine_test.sh ${QLR_WINE_DISPLAY_FILE}
        ${QLR_WINE64} ${QLR_ENGINE_CROSS_DIR}/bin/${program}.exe ${CMAKE_CURRENT_BINARY_DIR}/${name}_wine.txt ${W_ARGS})
    if(NOT W_TIMEOUT)
        set(W_TIMEOUT 300)
    endif()
    # wine's start-up and its slower windows: four times the Linux test's time.
    math(EXPR W_TIMEOUT "${W_TIMEOUT} * 4")
    set_tests_properties(${name}_wine PROPERTIES FIXTURES_REQUIRED wine_prefix TIMEOUT ${W_TIMEOUT}
        ENVIRONMENT "${QLR_WINDOWS_TEST_ENV};${W_ENV}")
    if(W_LOCKS)
        set_tests_properties(${name}_wine PROPERTIES RESOURCE_LOCK "${W_LOCKS}")
    endif()
endfunction()
