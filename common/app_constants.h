#pragma once
// What QLR and veskel_host must agree on without sharing any code at run time. Plain C++17.

// TCP port of the hand-off channel on 127.0.0.1.
inline constexpr int APP_PORT = 61111;
// The application-data folder's name, under APPDATA (or the XDG config folder elsewhere).
inline constexpr const char* APP_DATA_FOLDER_NAME = "Plindor";
// Installed on Linux, the host lives in PREFIX/lib/quillary-qlr beside PREFIX/bin/QLR (the build
// tree and Windows keep it in host/ below QLR's folder). cmake/QlrInstall.cmake lays it out so.
inline constexpr const char* INSTALLED_HOST_DIR = "lib/quillary-qlr";
