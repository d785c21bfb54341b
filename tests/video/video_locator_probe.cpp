// Prints what the FFmpeg locator finds when run from wherever it was copied to.
#include "video/ffmpeg_locator.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::printf("%s\n", get_ffmpeg_path().toUtf8().constData());
    return 0;
}
