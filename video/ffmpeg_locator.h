#pragma once
#include <QString>

// Full path of FFmpeg (PATH, then beside the executable), or empty; cached after the first find.
QString get_ffmpeg_path();
