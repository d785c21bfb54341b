// qlr_window_bench prepare N      writes a history of N records into $APPDATA/Plindor
// qlr_window_bench startup        builds and shows the window, prints milliseconds and memory
// qlr_window_bench tick ROWS      times refresh_progress with ROWS active rows
// qlr_window_bench adds COUNT     CPU time of COUNT adds in a burst until the history is on disk
// Offscreen (QT_QPA_PLATFORM=offscreen); HOME and APPDATA point at a scratch folder.
#include "app/download_table_model.h"
#include "app/plindor_app.h"
#include "downloads/history_file.h"
#include "prefs/app_paths.h"
#include "prefs/settings_store.h"
#include "tests/support/fake_job.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTableView>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::string(key).size()));
    return -1;
}

// Milliseconds since the process was created, from the kernel's start time.
double ms_since_process_start() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::size_t pos = text.rfind(')');
    std::vector<std::string> fields;
    std::string field;
    for (std::size_t i = pos + 2; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += text[i];
        }
    }
    const double start_ticks = std::stod(fields.at(19)); // field 22 of the whole line
    std::ifstream up("/proc/uptime");
    double uptime = 0;
    up >> uptime;
    return (uptime - start_ticks / double(sysconf(_SC_CLK_TCK))) * 1000.0;
}

void show_and_wait(PlindorApp& window) {
    window.show();
    while (!window.windowHandle() || !window.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents(); // the first paint
}

int prepare(int n) {
    if (!ensure_app_data_path())
        return 1;
    DownloadHistory list;
    list.reserve(std::size_t(n));
    const char* statuses[] = {"Completed", "Error", "Paused", "Completed"};
    const QDateTime base = QDateTime::currentDateTime();
    for (int i = 0; i < n; ++i) {
        DownloadRecord r = DownloadRecord::object();
        r["url"] = "https://files.example.org/releases/archive-" + std::to_string(i) + ".tar.gz";
        r["filename"] = "archive-" + std::to_string(i) + ".tar.gz";
        r["status"] = statuses[i % 4];
        r["size"] = std::int64_t(1048576) * (i % 700 + 1);
        r["filepath"] = "/home/user/Downloads/archive-" + std::to_string(i) + ".tar.gz";
        r["date_added"] = base.addSecs(-600LL * i).toString("yyyy-MM-ddTHH:mm:ss.zzz000").toStdString();
        r["duration"] = "1m 5s";
        list.push_back(std::move(r));
    }
    save_history(QDir(app_data_path()).filePath("downloads.json"), list);
    return 0;
}

int startup(int argc, char** argv) {
    QElapsedTimer since_main;
    since_main.start();
    QApplication app(argc, argv);
    PlindorApp window(std::nullopt);
    show_and_wait(window);
    const double main_ms = double(since_main.nsecsElapsed()) / 1e6;
    const double process_ms = ms_since_process_start();
    std::printf("rows=%d main_to_shown_ms=%.1f process_to_shown_ms=%.0f rss_mib=%.1f peak_rss_mib=%.1f\n",
                window.table_model().rowCount(), main_ms, process_ms, double(status_kib("VmRSS:")) / 1024.0,
                double(status_kib("VmHWM:")) / 1024.0);
    return 0;
}

int tick(int argc, char** argv, int rows) {
    QApplication app(argc, argv);
    PlindorApp window(std::nullopt);
    show_and_wait(window);
    DownloadList& list = window.download_list();
    rows = std::min<int>(rows, int(list.size()));
    // Stand-in jobs that carry the numbers; the window's manager owns them from here.
    std::vector<FakeJob*> workers;
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    for (int row = 0; row < rows; ++row) {
        const DownloadId id = list.id_at(row);
        auto worker = std::make_unique<FakeJob>(id, QDir::tempPath());
        worker->numbers.size = row % 3 == 0 ? 0 : 100000000; // a third busy, with no size
        worker->numbers.done = 1000000 * (row + 1);
        worker->numbers.start_time = now - 10.0;
        workers.push_back(worker.get());
        window.download_manager().start_job(id, std::move(worker));
    }
    window.findChild<QTimer*>(QStringLiteral("progress_timer"))->stop(); // ticks are driven here
    std::vector<double> refresh, with_paint, with_own_paint;
    for (int i = 0; i < 300; ++i) {
        for (FakeJob* w : workers)
            w->numbers.done += 12345;
        QElapsedTimer t;
        t.start();
        window.refresh_progress();
        const double r = double(t.nsecsElapsed()) / 1e6;
        // The repaint the tick asked for (only the cells that changed), done now.
        QCoreApplication::processEvents();
        with_own_paint.push_back(double(t.nsecsElapsed()) / 1e6);
        refresh.push_back(r);
        // The same tick followed by a repaint of the whole visible table, as before the model.
        for (FakeJob* w : workers)
            w->numbers.done += 12345;
        t.restart();
        window.refresh_progress();
        window.findChild<QTableView*>(QStringLiteral("download_table"))->viewport()->repaint();
        with_paint.push_back(double(t.nsecsElapsed()) / 1e6);
        QCoreApplication::processEvents();
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const auto worst = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
    std::printf(
        "active=%d history=%zu tick_median_ms=%.3f tick_max_ms=%.3f tick_with_own_repaint_median_ms=%.3f "
        "tick_with_own_repaint_max_ms=%.3f tick_with_full_repaint_median_ms=%.3f "
        "tick_with_full_repaint_max_ms=%.3f\n",
        rows, list.size(), median(refresh), worst(refresh), median(with_own_paint), worst(with_own_paint),
        median(with_paint), worst(with_paint));
    return 0;
}

double cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The history file's inode: an atomic save puts a new one in place.
ino_t history_inode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

int adds(int argc, char** argv, int count) {
    QApplication app(argc, argv);
    PlindorApp window(std::nullopt);
    show_and_wait(window);
    // Three slots taken by idle jobs on history rows, so the adds only queue.
    DownloadList& list = window.download_list();
    for (int row = 0; row < 3 && row < int(list.size()); ++row)
        window.download_manager().start_job(list.id_at(row),
                                            std::make_unique<FakeJob>(list.id_at(row), QDir::tempPath()));
    const QString history = window.download_history_file;
    ino_t inode = history_inode(history);
    int writes = 0;
    const double cpu_before = cpu_ms();
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < count; ++i)
        window.add_download_to_queue(QStringLiteral("http://127.0.0.1:9/added-%1.bin").arg(i));
    const double cpu_adds = cpu_ms() - cpu_before;
    // Until the history holds the burst, and a little past it: later writes would count too. The
    // loop sleeps between looks, so only the window's own work counts as CPU time.
    double written_ms = -1, cpu_saved = -1;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (const ino_t now = history_inode(history); now != inode) {
            inode = now;
            if (++writes == 1) {
                written_ms = double(wall.nsecsElapsed()) / 1e6;
                cpu_saved = cpu_ms() - cpu_before;
            }
        }
    });
    look.start(10);
    QEventLoop loop;
    QTimer::singleShot(4000, &loop, &QEventLoop::quit);
    loop.exec();
    std::printf(
        "history=%zu adds=%d cpu_adds_ms=%.1f cpu_until_saved_ms=%.1f writes=%d first_write_after_ms=%.0f "
        "rss_mib=%.1f\n",
        window.download_list().size() - std::size_t(count), count, cpu_adds, cpu_saved, writes, written_ms,
        double(status_kib("VmRSS:")) / 1024.0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "prepare" && argc > 2)
        return prepare(std::atoi(argv[2]));
    if (mode == "startup")
        return startup(argc, argv);
    if (mode == "tick")
        return tick(argc, argv, argc > 2 ? std::atoi(argv[2]) : 20);
    if (mode == "adds")
        return adds(argc, argv, argc > 2 ? std::atoi(argv[2]) : 50);
    std::fprintf(stderr, "usage: qlr_window_bench prepare N | startup | tick ROWS | adds COUNT\n");
    return 2;
}
