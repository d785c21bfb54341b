# qlr_add_test(NAME SOURCES a.cpp ... LIBS lib ... [TIMEOUT s] [LOCKS name ...] [ENV VAR=value ...] [WINE | WINE_ONLY])
# A Qt Test program in bin/, run by ctest on Qt's offscreen platform unless ENV overrides it.
# WINE: the program does not depend on Linux, so the Windows cross build builds it as well and
# ctest runs it a second time as NAME_wine, a Windows program under wine (when that build exists).
# WINE_ONLY: a test of what Windows alone does; only the cross build builds it, run as NAME_wine.
function(qlr_add_test name)
    cmake_parse_arguments(T "WINE;WINE_ONLY" "TIMEOUT" "SOURCES;LIBS;LOCKS;ENV" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    if(T_WINE_ONLY AND NOT QLR_WINDOWS_ENGINE)
        if(QLR_WINDOWS_PROGRAM)
            qlr_add_wine_test(${name} ${name} TIMEOUT ${T_TIMEOUT} LOCKS ${T_LOCKS} ENV ${T_ENV})
        endif()
        return()
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
    add_dependencies(${name} qlr_resources)
    if(QLR_WINDOWS_ENGINE)
        # The cross build makes only the programs that run under wine.
        set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
        if(T_WINE OR T_WINE_ONLY)
            add_dependencies(qlr_windows_tests ${name})
        endif()
        return()
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENV}")
    if(T_LOCKS)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_LOCKS}")
    endif()
    if(T_WINE AND QLR_WINDOWS_PROGRAM)
        qlr_add_wine_test(${name} ${name} TIMEOUT ${T_TIMEOUT} LOCKS ${T_LOCKS} ENV ${T_ENV})
    endif()
endfunction()

# The update's test builds of QLR.exe (the end-to-end test under wine) and test_update_flow: the
# update host they ask, a loopback port of its own, and the public half of the test key that
# tests/update/update_test_support.h signs with. The shipping build keeps UPDATE_HOST and
# UPDATE_PUBLIC_KEY as they are set.
set(QLR_UPDATE_TEST_PORT 61180)
set(QLR_UPDATE_TEST_PUBLIC_KEY "qXPYUArmiItB4zzbmScx8dO8NQLsFGbinl7UZdF5Rss=")
