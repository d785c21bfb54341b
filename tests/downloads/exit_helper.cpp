// Starts a transfer and quits while it runs, the way the window does at exit: argv[1] URL,
// argv[2] folder, argv[3] "abandoned" (worker left alive) or "owned" (destroyed with its owner).
#include "downloads/download_thread.h"

#include <QCoreApplication>
#include <QTimer>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 4)
        return 2;
    QObject owner;
    const bool owned = QString(argv[3]) == "owned";
    auto* worker = new DownloadThread(QString::fromUtf8(argv[1]), 0, QString::fromUtf8(argv[2]), 4,
                                      owned ? &owner : nullptr);
    worker->start();
    // Quit once the transfer is under way.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (worker->progress().done > 0)
            app.quit();
    });
    poll.start(10);
    return app.exec();
}
