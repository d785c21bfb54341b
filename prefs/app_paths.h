#pragma once
#include <QString>

#include "common/app_constants.h"

inline constexpr const char* APP_VERSION = "2.4";

// "Plindor" under APPDATA; where APPDATA is not set, under the XDG config folder (~/.config).
// Read from the environment at every call, so tests can point it at a temporary folder.
QString app_data_path();
// Creates app_data_path() with its parents; false when that is impossible.
bool ensure_app_data_path();
// The folder holding the running executable (language.txt and a local ffmpeg are looked up here).
QString executable_dir();
// The resource base: app.ico, themes/*.qss and src/static/data/128.png are read from here.
QString get_base_path();
