#pragma once
#include <QString>

#include "common/app_constants.h"

// The program's version, the project's in CMakeLists.txt. Defined in app_version.cpp alone, so that
// a build of the same program under another version relinks instead of recompiling.
extern const char* const APP_VERSION;

// "Plindor" under APPDATA; where APPDATA is not set, under the XDG config folder (~/.config).
// Read from the environment at every call, so tests can point it at a temporary folder.
QString app_data_path();
// Creates app_data_path() with its parents; false when that is impossible. The folder holds URLs
// with their tokens, so it is this user's only (see ensure_private_folder).
bool ensure_app_data_path();
// Creates the folder with its parents, the folder itself for this user only (0700; on Windows
// made new with the user's own access list); a folder of this user's that others may read is
// narrowed. False when it is no folder afterwards.
bool ensure_private_folder(const QString& path);
// The folder holding the running executable (language.txt and a local ffmpeg are looked up here).
QString executable_dir();
// The resource base: app.ico, themes/*.qss and src/static/data/128.png are read from here.
QString get_base_path();
