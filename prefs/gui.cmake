# Widget half of prefs: the settings dialog, the theme stylesheets, the dark palette and the icons.
add_library(qlr_prefs_gui STATIC
    ${CMAKE_CURRENT_LIST_DIR}/settings_dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings_dialog.h
    ${CMAKE_CURRENT_LIST_DIR}/stylesheet.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stylesheet.h
    ${CMAKE_CURRENT_LIST_DIR}/icons.cpp
    ${CMAKE_CURRENT_LIST_DIR}/icons.h
    ${CMAKE_CURRENT_LIST_DIR}/dark_palette.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dark_palette.h)
target_include_directories(qlr_prefs_gui PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(qlr_prefs_gui PUBLIC Qt6::Widgets qlr_prefs)
