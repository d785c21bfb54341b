# A static libcurl for Windows from Debian's curl source package (in QLR_CURL_SOURCE), with
# Schannel for TLS and HTTP and HTTPS as its only protocols; used as CURL::libcurl.
#
# curl's own CMake build spends minutes on compiler checks under a cross compiler; its sources
# carry a ready configuration for Windows (lib/config-win32.h, used when no configure step has
# run), so the library is built here straight from the file lists in lib/Makefile.inc.
enable_language(C)

set(curl_lib ${QLR_CURL_SOURCE}/lib)
file(READ ${curl_lib}/Makefile.inc curl_makefile)
string(REGEX REPLACE "\\\\\n" " " curl_makefile "${curl_makefile}")
set(curl_sources)
foreach(list LIB_CFILES LIB_VAUTH_CFILES LIB_VTLS_CFILES LIB_VQUIC_CFILES LIB_VSSH_CFILES)
    if(NOT curl_makefile MATCHES "\n${list} *=([^\n]*)")
        message(FATAL_ERROR "${curl_lib}/Makefile.inc has no ${list}")
    endif()
    separate_arguments(files UNIX_COMMAND "${CMAKE_MATCH_1}")
    list(TRANSFORM files PREPEND ${curl_lib}/)
    list(APPEND curl_sources ${files})
endforeach()

add_library(qlr_curl STATIC ${curl_sources})
target_include_directories(qlr_curl PRIVATE ${curl_lib} PUBLIC ${QLR_CURL_SOURCE}/include)
target_compile_definitions(qlr_curl
    PRIVATE BUILDING_LIBCURL HTTP_ONLY USE_SCHANNEL USE_WINDOWS_SSPI ENABLE_IPV6 UNICODE _UNICODE
    PUBLIC CURL_STATICLIB)
# Every source starts with this header, and its Windows headers are most of each file's compile
# time: precompiled, the library builds about five times faster.
target_precompile_headers(qlr_curl PRIVATE ${curl_lib}/curl_setup.h)
target_link_libraries(qlr_curl PUBLIC ws2_32 crypt32 secur32 bcrypt advapi32)
add_library(CURL::libcurl ALIAS qlr_curl)
