# cmake -DLAYOUT=DIR -DPROGRAM=QLR.exe -DHOST=veskel_host.exe -DQT=QT_PREFIX -DRESOURCES=DIR
#       -DTRANSLATIONS=DIR -DCXX=x86_64-w64-mingw32-g++-posix -DOBJDUMP=... -DSTRIP=... -P windows_layout.cmake
# Lays QLR.exe out as an installed program, the folder an installer takes as it is:
#   QLR.exe, the Qt and mingw-w64 runtime DLLs it loads, platforms/ styles/ imageformats/ (the Qt
#   plugins it needs, where Qt looks for them beside the program), resources/ (the resource
#   base), translations/ (Qt's own texts, when Debian's are installed) and host/veskel_host.exe.
# The DLLs are the ones the program and the plugins import, followed from import to import, so
# nothing that is not loaded is shipped. Files left from an earlier layout that no longer belong
# are removed.
cmake_minimum_required(VERSION 3.25)
foreach(var LAYOUT PROGRAM HOST QT RESOURCES CXX OBJDUMP STRIP)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "windows_layout.cmake needs -D${var}=...")
    endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/windows_imports.cmake)
set(plugins platforms/qwindows.dll styles/qwindowsvistastyle.dll imageformats/qico.dll)

# Where imported DLLs that are not Windows' own come from.
set(runtime_dirs ${QT}/bin)
foreach(dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CXX} -print-file-name=${dll} OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
        message(FATAL_ERROR "${CXX} does not know where ${dll} is")
    endif()
    get_filename_component(dir ${found} DIRECTORY)
    list(APPEND runtime_dirs ${dir})
endforeach()

set(wanted) # paths inside the layout
set(copies) # "source|destination" pairs
function(add_file source relative)
    list(APPEND wanted ${relative})
    list(APPEND copies "${source}|${relative}")
    set(wanted ${wanted} PARENT_SCOPE)
    set(copies ${copies} PARENT_SCOPE)
endfunction()

set(queue ${PROGRAM})
add_file(${PROGRAM} QLR.exe)
foreach(plugin IN LISTS plugins)
    if(NOT EXISTS ${QT}/plugins/${plugin})
        message(FATAL_ERROR "the Qt for Windows in ${QT} has no plugins/${plugin}")
    endif()
    add_file(${QT}/plugins/${plugin} ${plugin})
    list(APPEND queue ${QT}/plugins/${plugin})
endforeach()
set(seen)
while(queue)
    list(POP_FRONT queue binary)
    qlr_dll_imports(${OBJDUMP} ${binary} names)
    if(names_FAILED)
        message(FATAL_ERROR "${OBJDUMP} -p ${binary} failed")
    endif()
    foreach(name IN LISTS names)
        string(TOLOWER "${name}" key)
        if(key IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${key})
        foreach(dir IN LISTS runtime_dirs)
            if(EXISTS ${dir}/${name})
                add_file(${dir}/${name} ${name})
                list(APPEND queue ${dir}/${name})
                break()
            endif()
        endforeach()
        # Anything else is Windows' own; the layout check tells if it is not.
    endforeach()
endwhile()

add_file(${HOST} host/veskel_host.exe)
file(GLOB_RECURSE resource_files RELATIVE ${RESOURCES} ${RESOURCES}/*)
foreach(f IN LISTS resource_files)
    # Of src/ only the tray image is read; the rest are the drawings' sources and their script.
    if(NOT f MATCHES "^src/" OR f MATCHES "^src/static/")
        add_file(${RESOURCES}/${f} resources/${f})
    endif()
endforeach()
if(TRANSLATIONS AND IS_DIRECTORY ${TRANSLATIONS})
    file(GLOB qms RELATIVE ${TRANSLATIONS} ${TRANSLATIONS}/qtbase_*.qm)
    foreach(f IN LISTS qms)
        add_file(${TRANSLATIONS}/${f} translations/${f})
    endforeach()
endif()

foreach(pair IN LISTS copies)
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 source)
    list(GET pair 1 relative)
    set(destination ${LAYOUT}/${relative})
    if(relative MATCHES "\\.(exe|dll)$")
        # Without their symbol tables the DLLs are about a third smaller; the copy is redone only
        # when its source has changed.
        if(NOT EXISTS ${destination} OR ${source} IS_NEWER_THAN ${destination})
            get_filename_component(dir ${destination} DIRECTORY)
            file(MAKE_DIRECTORY ${dir})
            execute_process(COMMAND ${STRIP} --strip-unneeded -o ${destination}.new ${source} RESULT_VARIABLE rc)
            if(NOT rc EQUAL 0)
                message(FATAL_ERROR "${STRIP} ${source} failed")
            endif()
            file(RENAME ${destination}.new ${destination})
        endif()
    else()
        get_filename_component(dir ${destination} DIRECTORY)
        file(MAKE_DIRECTORY ${dir})
        file(COPY_FILE ${source} ${destination} ONLY_IF_DIFFERENT)
    endif()
endforeach()

file(GLOB_RECURSE present RELATIVE ${LAYOUT} ${LAYOUT}/*)
foreach(f IN LISTS present)
    if(NOT f IN_LIST wanted)
        file(REMOVE ${LAYOUT}/${f})
    endif()
endforeach()
list(LENGTH wanted count)
message(STATUS "Windows layout: ${count} files in ${LAYOUT}")
