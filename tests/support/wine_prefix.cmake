# Makes the private wine prefix of the tests that run Windows programs, unless an earlier run
# already made it, and starts its session (wineserver, services, desktop) on the X server of
# XVFB_FIXTURE when given. Started here, they hold no test's output open: the first test to run
# wine would otherwise lend them its pipe to ctest, which then waits for them until that test
# times out; and the desktop takes the display of the program that starts the session.
# Never the session of another run in this build folder that is still going (see wine_run.sh).
execute_process(COMMAND sh ${RUN_SCRIPT} claim ${RUN_DIR} RESULT_VARIABLE rc ERROR_VARIABLE why)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${why}")
endif()
if(EXISTS ${PREFIX}/system.reg AND EXISTS ${PREFIX}/drive_c/windows/system32/cmd.exe)
    message(STATUS "wine prefix ready: ${PREFIX}")
else()
    execute_process(COMMAND ${WINE} wineboot --init RESULT_VARIABLE rc TIMEOUT 150)
    execute_process(COMMAND ${WINESERVER} -w TIMEOUT 60)
    if(NOT rc EQUAL 0 OR NOT EXISTS ${PREFIX}/system.reg)
        message(FATAL_ERROR "could not make the wine prefix ${PREFIX} (wineboot: ${rc})")
    endif()
endif()
# A session left from an interrupted run may be on a display that is gone.
execute_process(COMMAND ${WINESERVER} -k OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND ${WINESERVER} -w TIMEOUT 30)
if(DEFINED XVFB_FIXTURE)
    execute_process(COMMAND sh ${XVFB_FIXTURE} start ${DISPLAY_DIR} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "the X server of the wine session did not start")
    endif()
    file(STRINGS ${DISPLAY_DIR}/display display LIMIT_COUNT 1)
    set(ENV{DISPLAY} ${display})
endif()
# The X server has no window manager, and wine waits 2 s for one at every window it hides or
# closes (a tray icon too) unless its windows are its own to place: most of a window test's time.
execute_process(COMMAND ${WINE} reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /d N /f
    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null TIMEOUT 60)
