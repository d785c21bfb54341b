# Tests of the widget half of prefs: the settings dialog, and (with the window) the theme switch.
qlr_add_test(tst_settings_dialog SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_settings_dialog.cpp
    LIBS qlr_prefs_gui TIMEOUT 60)
if(TARGET qlr_app AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/tst_settings_window.cpp)
    qlr_add_test(tst_settings_window SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_settings_window.cpp
        LIBS qlr_app TIMEOUT 60)
    # The browser row registers the host built beside the tests (not in the Windows cross build).
    if(TARGET veskel_host)
        add_dependencies(tst_settings_window veskel_host)
    endif()
endif()
