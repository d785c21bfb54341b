// Placeholder: replaced by the video work.
#include "app/plindor_app.h"
void PlindorApp::handle_new_video_url(const QString&) {}
void PlindorApp::_start_video_download(const QString&, const FormatChoice&, const QString&) {}
void PlindorApp::_prompt_ffmpeg_then_start(const QString&, const FormatChoice&) {}
void PlindorApp::_run_winget_install(const QString&, const FormatChoice&) {}
void PlindorApp::_on_winget_done(bool, const QString&, const QString&, const FormatChoice&) {}
void PlindorApp::_on_video_started(int) {}
