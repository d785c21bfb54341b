# Widget half of prefs: the settings dialog.
add_library(qlr_prefs_gui STATIC
    ${CMAKE_CURRENT_LIST_DIR}/settings_dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings_dialog.h
    ${CMAKE_CURRENT_LIST_DIR}/proxy_editor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/proxy_editor.h)
target_include_directories(qlr_prefs_gui PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(qlr_prefs_gui PUBLIC Qt6::Widgets qlr_prefs qlr_translations qlr_theme)
