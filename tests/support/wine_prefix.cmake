# Makes the private wine prefix of the tests that run Windows programs, unless an earlier run
# already made it, and starts its wineserver and services. Started here, they hold no test's
# output open: the first test to run wine would otherwise lend them its pipe to ctest, which then
# waits for them until that test times out.
if(EXISTS ${PREFIX}/system.reg AND EXISTS ${PREFIX}/drive_c/windows/system32/cmd.exe)
    message(STATUS "wine prefix ready: ${PREFIX}")
else()
    execute_process(COMMAND ${WINE} wineboot --init RESULT_VARIABLE rc TIMEOUT 150)
    execute_process(COMMAND ${WINESERVER} -w TIMEOUT 60)
    if(NOT rc EQUAL 0 OR NOT EXISTS ${PREFIX}/system.reg)
        message(FATAL_ERROR "could not make the wine prefix ${PREFIX} (wineboot: ${rc})")
    endif()
endif()
execute_process(COMMAND ${WINE} cmd /c exit INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null
    TIMEOUT 60)
