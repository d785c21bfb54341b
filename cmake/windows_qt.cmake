# QLR.exe: the window cross-built for Windows against Qt and OpenSSL's libcrypto made from Debian's
# own source packages, plus cpp-httplib's single header for the test programs that run under
# wine. Included by windows_engine.cmake once the cross compiler, wine and the curl source are
# known to be there; the programs themselves build in that file's cross sub-build.
#
# The three are built once per machine into a cache outside every build folder
# (QLR_WINDOWS_CACHE, by default ${XDG_CACHE_HOME:-~/.cache}/qlr-windows) by windows_cache.sh,
# which keys them by version and options, publishes a build only when it is complete and lets
# build folders configuring at the same time wait for one build. Sets QLR_WINDOWS_PROGRAM, and
# with it QLR_WINDOWS_QT_DIR, QLR_WINDOWS_OPENSSL_DIR and QLR_WINDOWS_HTTPLIB_DIR.
set(QLR_WINDOWS_PROGRAM OFF)
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(default_cache $ENV{XDG_CACHE_HOME}/qlr-windows)
else()
    set(default_cache $ENV{HOME}/.cache/qlr-windows)
endif()
set(QLR_WINDOWS_CACHE ${default_cache} CACHE PATH "Where Qt, OpenSSL and cpp-httplib for Windows are kept once built")

foreach(tool dpkg-architecture flock)
    find_program(QLR_TOOL_${tool} ${tool})
    if(NOT QLR_TOOL_${tool})
        message(NOTICE "QLR.exe: ${tool} not found, so the Windows program and its tests are skipped "
                       "(install dpkg-dev and util-linux)")
        return()
    endif()
endforeach()

foreach(what openssl httplib qt)
    if(what STREQUAL "qt")
        message(STATUS "QLR.exe: Qt for Windows from the cache in ${QLR_WINDOWS_CACHE}; when it is not there "
                       "yet, it is built now from Debian's qt6-base source (about 35 CPU-minutes, once per machine)")
    endif()
    execute_process(COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/windows_cache.sh ${what} ${CMAKE_SOURCE_DIR} ${QLR_WINDOWS_CACHE}
        RESULT_VARIABLE built OUTPUT_VARIABLE dir ERROR_VARIABLE log OUTPUT_STRIP_TRAILING_WHITESPACE
        TIMEOUT 7200)
    if(NOT built EQUAL 0 OR NOT IS_DIRECTORY "${dir}")
        string(STRIP "${log}" log)
        message(NOTICE "QLR.exe: building ${what} for Windows failed, so the Windows program and its tests are "
                       "skipped:\n${log}")
        return()
    endif()
    if(log)
        string(STRIP "${log}" log)
        message(STATUS "${log}")
    endif()
    string(TOUPPER ${what} upper)
    set(QLR_WINDOWS_${upper}_DIR ${dir})
endforeach()
message(STATUS "QLR.exe: Qt ${QLR_WINDOWS_QT_DIR}")
set(QLR_WINDOWS_PROGRAM ON)
