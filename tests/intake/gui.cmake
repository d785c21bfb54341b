# Tests of the widget half of intake: the clipboard watcher and the prompt card, and (with the
# window) the prompt's way into the download list.
qlr_add_test(test_clipboard_monitor SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_clipboard_monitor.cpp
    LIBS qlr_intake_gui TIMEOUT 60)
qlr_add_test(test_download_prompt_bubble SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_download_prompt_bubble.cpp
    LIBS qlr_intake_gui TIMEOUT 60)
if(TARGET qlr_app AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_clipboard_window.cpp)
    include(${CMAKE_SOURCE_DIR}/tests/support/support.cmake)
    qlr_add_test(test_clipboard_window SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_clipboard_window.cpp
        LIBS qlr_app qlr_http_fixture TIMEOUT 60)
endif()
