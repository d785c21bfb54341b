#pragma once
#include <QString>
#include <vector>

// The format choice the user makes in the video dialog.
struct FormatChoice {
    QString id;
    QString label;
    QString format_expr;
    bool needs_ffmpeg = false;
    bool is_audio_mp3 = false;
    bool empty() const { return id.isEmpty(); }
};

extern const std::vector<FormatChoice> FORMAT_OPTIONS;
