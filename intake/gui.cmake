# Widget half of intake: the clipboard watcher and the download prompt card.
add_library(qlr_intake_gui STATIC
    ${CMAKE_CURRENT_LIST_DIR}/clipboard_monitor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clipboard_monitor.h
    ${CMAKE_CURRENT_LIST_DIR}/download_prompt_bubble.cpp
    ${CMAKE_CURRENT_LIST_DIR}/download_prompt_bubble.h)
target_include_directories(qlr_intake_gui PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(qlr_intake_gui PUBLIC Qt6::Widgets qlr_intake qlr_prefs qlr_translations qlr_theme)
