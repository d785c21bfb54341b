# wine for the tests that run Windows programs (veskel_host.exe, qlr-get.exe): QLR_WINE64 and
# QLR_WINESERVER name the programs, QLR_WINE_FOUND says whether both are there, QLR_WINE_ENV is
# the environment of every wine run, and qlr_wine_prefix_fixture() adds the fixture "wine_prefix"
# that such tests require.
find_program(QLR_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine /usr/lib/x86_64-linux-gnu/wine)
find_program(QLR_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine /usr/lib64/wine
    /usr/lib/x86_64-linux-gnu/wine)
if(EXISTS "${QLR_WINE64}" AND EXISTS "${QLR_WINESERVER}")
    set(QLR_WINE_FOUND ON)
else()
    set(QLR_WINE_FOUND OFF)
endif()

# One private prefix per build tree, made once; a later run finds it ready. wine reads the
# arguments and file names it hands to Windows programs in the locale's encoding: UTF-8 here.
# winemenubuilder is off: a shortcut made in the prefix's Start menu (the installer's) would
# otherwise become a menu entry in the Linux home.
set(QLR_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(QLR_WINE_ENV WINEPREFIX=${QLR_WINE_PREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe= DISPLAY=
    WAYLAND_DISPLAY= LC_ALL=C.UTF-8)
# The X server of the run's wine session (Xvfb, when installed): the prefix's desktop process stays
# on the display that the session started with, so the fixture starts both, and the Windows
# programs that draw take the display named in this file.
find_program(QLR_XVFB Xvfb)
set(QLR_WINE_DISPLAY_DIR ${CMAKE_BINARY_DIR}/wine-display)
set(QLR_WINE_DISPLAY_FILE ${QLR_WINE_DISPLAY_DIR}/display)

function(qlr_wine_prefix_fixture)
    get_property(done GLOBAL PROPERTY QLR_WINE_PREFIX_FIXTURE)
    if(done)
        return()
    endif()
    set_property(GLOBAL PROPERTY QLR_WINE_PREFIX_FIXTURE ON)
    set(display_args)
    if(QLR_XVFB)
        set(display_args -DXVFB_FIXTURE=${CMAKE_SOURCE_DIR}/tests/support/xvfb_fixture.sh
            -DDISPLAY_DIR=${QLR_WINE_DISPLAY_DIR})
    endif()
    set(run_script ${CMAKE_SOURCE_DIR}/tests/support/wine_run.sh)
    add_test(NAME wine_prefix_setup
        COMMAND ${CMAKE_COMMAND} -DWINE=${QLR_WINE64} -DWINESERVER=${QLR_WINESERVER} -DPREFIX=${QLR_WINE_PREFIX}
                -DRUN_SCRIPT=${run_script} -DRUN_DIR=${QLR_WINE_DISPLAY_DIR} ${display_args}
                -P ${CMAKE_SOURCE_DIR}/tests/support/wine_prefix.cmake)
    set_tests_properties(wine_prefix_setup PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 180
        ENVIRONMENT "${QLR_WINE_ENV}")
    # The prefix's wineserver lingers after the last program; end it with the run, then the X
    # server. It may have ended by itself already, and then there is nothing to kill. A session
    # that another run in this build folder holds is left to it.
    add_test(NAME wine_prefix_stop
        COMMAND sh -c "sh \"$3\" release \"$2\" || exit 0; \"$0\" -k || true; [ -z \"$1\" ] || sh \"$1\" stop \"$2\""
                ${QLR_WINESERVER} "$<$<BOOL:${QLR_XVFB}>:${CMAKE_SOURCE_DIR}/tests/support/xvfb_fixture.sh>"
                ${QLR_WINE_DISPLAY_DIR} ${run_script})
    set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine_prefix TIMEOUT 30
        ENVIRONMENT "${QLR_WINE_ENV}")
endfunction()
