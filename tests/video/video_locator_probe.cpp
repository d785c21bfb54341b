// Prints what the FFmpeg and yt-dlp locators find (one line each) when run from wherever it was
// copied to.
#include "video/ffmpeg_locator.h"
#include "video/yt_dlp_tool.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::printf("%s\n", get_ffmpeg_path().toUtf8().constData());
    std::printf("%s\n", find_yt_dlp().toUtf8().constData());
    return 0;
}
