// Saves a large history over and over into the file named by its argument until it is killed, so
// that a test can kill it in the middle of a save; each save is announced on standard output.
#include "downloads/history_file.h"

#include <QCoreApplication>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    DownloadHistory list;
    for (int i = 0; i < 20000; ++i) {
        DownloadRecord r = DownloadRecord::object();
        r["url"] = "http://127.0.0.1/" + std::to_string(i) + std::string(200, 'x');
        r["size"] = i;
        list.push_back(r);
    }
    for (;;) {
        // Each save announced as it begins, so a test can kill one in the middle.
        std::fputs("saving\n", stdout);
        std::fflush(stdout);
        save_history(QString::fromLocal8Bit(argv[1]), list);
    }
}
