# Makes the private wine prefix of the tests that run Windows programs, unless an earlier run
# already made it.
if(EXISTS ${PREFIX}/system.reg AND EXISTS ${PREFIX}/drive_c/windows/system32/cmd.exe)
    message(STATUS "wine prefix ready: ${PREFIX}")
    return()
endif()
execute_process(COMMAND ${WINE} wineboot --init RESULT_VARIABLE rc TIMEOUT 150)
execute_process(COMMAND ${WINESERVER} -w TIMEOUT 60)
if(NOT rc EQUAL 0 OR NOT EXISTS ${PREFIX}/system.reg)
    message(FATAL_ERROR "could not make the wine prefix ${PREFIX} (wineboot: ${rc})")
endif()
