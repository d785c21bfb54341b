#include "video/format_options.h"

// The radio buttons of the format dialog, in this order; a row's index is its button's id.
const std::vector<FormatChoice> FORMAT_OPTIONS = {
    {"best_mp4", "Best Quality (MP4)", "bestvideo[ext=mp4]+bestaudio[ext=m4a]/best[ext=mp4]/mp4", true,
     false},
    {"720p", "720p (MP4)",
     "bestvideo[height<=720][ext=mp4]+bestaudio[ext=m4a]/best[height<=720][ext=mp4]/best[height<=720]", true,
     false},
    {"480p", "480p (MP4)", "best[height<=480][ext=mp4]/best[height<=480]", false, false},
    {"1080p", "1080p (MP4) *",
     "bestvideo[height<=1080][ext=mp4]+bestaudio[ext=m4a]/bestvideo[height<=1080]+bestaudio/"
     "best[height<=1080]",
     true, false},
    {"m4a", "M4A (Audio)", "bestaudio[ext=m4a]/bestaudio", false, false},
    {"mp3", "MP3 192kbps *", "bestaudio/best", true, true},
};
