# cmake -DLAYOUT=DIR -DOBJDUMP=x86_64-w64-mingw32-objdump -P layout_check.cmake
# Every program and DLL of the Windows layout imports only DLLs that Windows itself has or that
# the layout holds beside QLR.exe (where Windows looks for a program's DLLs, also for the plugins
# in the folders below it), so the folder runs as it is on a machine without anything else.
cmake_minimum_required(VERSION 3.25)
foreach(var LAYOUT OBJDUMP)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "layout_check.cmake needs -D${var}=...")
    endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/windows_imports.cmake)

# Windows' own, as the layout's files import them today; a new import that is Windows' own goes here.
set(system_dlls advapi32 authz bcrypt comdlg32 crypt32 d3d9 d3d11 dnsapi dwmapi dwrite dxgi gdi32 imm32
    iphlpapi kernel32 mpr msvcrt netapi32 ntdll ole32 oleaut32 secur32 shcore shell32 shlwapi user32 userenv
    uxtheme version winhttp winmm ws2_32 wtsapi32)

file(GLOB_RECURSE binaries RELATIVE ${LAYOUT} ${LAYOUT}/*.exe ${LAYOUT}/*.dll)
file(GLOB beside RELATIVE ${LAYOUT} ${LAYOUT}/*.dll)
string(TOLOWER "${beside}" beside)
foreach(required QLR.exe host/veskel_host.exe platforms/qwindows.dll styles/qwindowsvistastyle.dll
        imageformats/qico.dll resources/app.ico resources/themes/light_theme.qss resources/themes/dark_theme.qss
        resources/src/static/data/128.png)
    if(NOT EXISTS ${LAYOUT}/${required})
        list(APPEND problems "${required} is missing")
    endif()
endforeach()
foreach(binary IN LISTS binaries)
    qlr_dll_imports(${OBJDUMP} ${LAYOUT}/${binary} names)
    if(names_FAILED)
        list(APPEND problems "${binary}: objdump -p failed")
        continue()
    endif()
    foreach(name IN LISTS names)
        string(TOLOWER "${name}" lower)
        string(REGEX REPLACE "\\.dll$" "" stem "${lower}")
        if(stem IN_LIST system_dlls OR lower MATCHES "^api-ms-win-" OR lower IN_LIST beside)
            continue()
        endif()
        list(APPEND problems "${binary} imports ${name}, which is neither Windows' own nor beside QLR.exe")
    endforeach()
endforeach()
list(LENGTH binaries count)
if(problems)
    string(REPLACE ";" "\n  " problems "${problems}")
    message(FATAL_ERROR "the Windows layout ${LAYOUT} is not complete:\n  ${problems}")
endif()
message(STATUS "${count} programs and DLLs, each importing only Windows' DLLs and the layout's")
