#include "download_engine/download_engine.h"
#include "engine_fixture.h"
#include "support/raw_http_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <future>
#include <system_error>

using namespace download_engine;

namespace {

struct Run {
    DownloadResult result;
    QString error;
    std::vector<std::int64_t> sizes;
    std::int64_t progressed = 0;
};

// Short waits for data so the stall cases end quickly. Setting up a connection keeps the product's
// 10 s: on a loaded machine the fixture's short listen queue can drop a SYN, retried after 1 s.
TransferOptions quick() {
    TransferOptions o;
    o.connect_timeout_ms = 10000;
    o.range_timeout_s = 1;
    o.stream_timeout_s = 1;
    o.head_timeout_s = 1;
    return o;
}

Run fetch(const std::string& url, const QString& dir, int parts = 8, const std::string& action = "ask",
          const TransferOptions& options = quick()) {
    Run run;
    std::atomic<std::int64_t> progressed{0};
    try {
        run.result = start_download(
            url, dir.toStdString(), parts, [&](std::int64_t n) { progressed += n; }, action, {},
            [&](std::int64_t s) { run.sizes.push_back(s); }, options);
    } catch (const TransferError& e) {
        run.error = QString::fromUtf8(e.what());
    }
    run.progressed = progressed;
    return run;
}

QByteArray expected(std::size_t n) {
    return QByteArray::fromStdString(test_bytes(n));
}

QStringList part_files(const QString& dir) {
    return QDir(dir).entryList({"*.part*"}, QDir::Files, QDir::Name);
}

} // namespace

class TestDownloadEngine : public QObject {
    Q_OBJECT
    EngineFixture* fx = nullptr;
    RawHttpServer* raw = nullptr;

    // Paths on the fixture server; "raw:" ones on the bare server.
    std::string url_of(const QString& path) const {
        return path.startsWith("raw:") ? raw->url(path.mid(4).toStdString()) : fx->url(path.toStdString());
    }

private slots:
    void initTestCase() {
        fx = new EngineFixture;
        // Content-Length without any Accept-Ranges, which httplib would add to a HEAD answer.
        raw = new RawHttpServer([](const std::string& head) {
            const std::string body = test_bytes(1000);
            std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n";
            return head.rfind("HEAD ", 0) == 0 ? reply : reply + body;
        });
    }
    void cleanupTestCase() {
        delete raw;
        delete fx;
    }

    void ranged_split_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("parts");
        QTest::addColumn<QStringList>("ranges");
        QStringList r800, r803;
        for (int i = 0; i < 8; ++i) {
            r800 << QString("bytes=%1-%2").arg(i * 100).arg(i * 100 + 99);
            r803 << QString("bytes=%1-%2").arg(i * 100).arg(i == 7 ? 802 : i * 100 + 99);
        }
        QTest::newRow("800 bytes") << 800 << 8 << r800;
        QTest::newRow("803 bytes, last part takes the rest") << 803 << 8 << r803;
        QTest::newRow("smaller than the part count")
            << 3 << 8 << QStringList{"bytes=0-0", "bytes=1-1", "bytes=2-2"};
        QTest::newRow("one part") << 500 << 1 << QStringList{"bytes=0-499"};
        QTest::newRow("part count below one") << 500 << 0 << QStringList{"bytes=0-499"};
    }
    void ranged_split() {
        QFETCH(int, size);
        QFETCH(int, parts);
        QFETCH(QStringList, ranges);
        QTemporaryDir dir;
        const std::string path = "/bytes/" + std::to_string(size);
        const Run run = fetch(fx->url(path), dir.path(), parts);
        QCOMPARE(run.error, QString());
        QVERIFY(run.result.ranged);
        QCOMPARE(QString::fromStdString(run.result.filename), QString::number(size));
        QCOMPARE(run.result.size, size);
        QCOMPARE(run.sizes, std::vector<std::int64_t>{size});
        QCOMPARE(run.progressed, size);
        QCOMPARE(read_all(dir.filePath(QString::number(size))), expected(size));
        QCOMPARE(part_files(dir.path()), QStringList());
        QStringList seen;
        for (const auto& r : fx->ranges(path))
            seen << QString::fromStdString(r);
        QCOMPARE(seen.mid(seen.size() - ranges.size()), ranges);
    }

    // Servers that do not offer ranges as the engine needs them get one stream, sized from
    // Content-Length when there is one, from the disk otherwise.
    void stream_path_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("length_known");
        QTest::newRow("no Accept-Ranges") << "raw:/noaccept" << 1000 << true;
        QTest::newRow("Accept-Ranges none") << "/none" << 1000 << true;
        QTest::newRow("Accept-Ranges Bytes") << "/Bytes" << 1000 << true;
        QTest::newRow("no Content-Length") << "/nolength" << 5000 << false;
        QTest::newRow("empty file") << "/empty" << 0 << true;
    }
    void stream_path() {
        QFETCH(QString, path);
        QFETCH(int, size);
        QFETCH(bool, length_known);
        QTemporaryDir dir;
        const Run run = fetch(url_of(path), dir.path());
        QCOMPARE(run.error, QString());
        QVERIFY(!run.result.ranged);
        QCOMPARE(run.result.size, size);
        QCOMPARE(run.progressed, size);
        if (length_known)
            QCOMPARE(run.sizes.front(), size);
        else
            QVERIFY(run.sizes.empty());
        const QString file = dir.filePath(QString::fromStdString(run.result.filename));
        QVERIFY(QFile::exists(file));
        QCOMPARE(read_all(file), expected(size));
        if (path.startsWith("raw:")) {
            for (const auto& head : raw->requests())
                QVERIFY(head.find("Range:") == std::string::npos);
        } else {
            for (const auto& r : fx->ranges(path.toStdString()))
                QCOMPARE(QString::fromStdString(r), QString());
        }
    }

    // A range answered with 200 and the whole body, or with another range: the file must still
    // be exact, never N times too long.
    void range_not_honoured_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("size");
        QTest::newRow("200 to a range") << "/ignore" << 800;
        QTest::newRow("other Content-Range") << "/wrongrange" << 800;
        QTest::newRow("other total") << "/grown" << 1600;
    }
    void range_not_honoured() {
        QFETCH(QString, path);
        QFETCH(int, size);
        QTemporaryDir dir;
        const Run run = fetch(fx->url(path.toStdString()), dir.path());
        QCOMPARE(run.error, QString());
        QVERIFY(!run.result.ranged);
        QCOMPARE(run.result.size, size);
        QCOMPARE(run.progressed, size);
        QCOMPARE(read_all(dir.filePath(path.mid(1))), expected(size));
        QCOMPARE(part_files(dir.path()), QStringList());
    }

    void failing_part_keeps_the_others() {
        QTemporaryDir dir;
        const Run run = fetch(fx->url("/failpart"), dir.path());
        QVERIFY2(run.error.startsWith("Network error on part 3: "), qPrintable(run.error));
        QVERIFY(run.error.contains("500"));
        QVERIFY(!QFile::exists(dir.filePath("failpart")));
        for (int i = 0; i < 8; ++i) {
            if (i == 3)
                continue;
            QCOMPARE(read_all(dir.filePath(QString("failpart.part%1").arg(i))),
                     expected(800).mid(i * 100, 100));
        }
    }

    // Bodies that end early or stop coming fail with the step's text and leave no target.
    void incomplete_body_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("short part") << "/shortpart"
                                    << "Network error on part ";
        QTest::newRow("stalled part") << "/stallpart"
                                      << "Network error on part ";
        QTest::newRow("short stream") << "/shortstream"
                                      << "";
        QTest::newRow("stalled stream") << "/stallstream"
                                        << "";
    }
    void incomplete_body() {
        QFETCH(QString, path);
        QFETCH(QString, prefix);
        QTemporaryDir dir;
        QElapsedTimer clock;
        clock.start();
        const Run run = fetch(fx->url(path.toStdString()), dir.path());
        QVERIFY2(!run.error.isEmpty(), "an incomplete body was reported as done");
        QVERIFY2(run.error.startsWith(prefix), qPrintable(run.error));
        QVERIFY2(clock.elapsed() < 8000, "the stall time-out did not apply");
        if (!prefix.isEmpty())
            QVERIFY(!QFile::exists(dir.filePath(path.mid(1))));
    }

    // A server that stops after some data fails within the stall time-out, not seconds later.
    void stall_after_some_bytes_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("part") << "/stallpartlate"
                              << "Network error on part ";
        QTest::newRow("stream") << "/stallstreamlate"
                                << "";
    }
    void stall_after_some_bytes() {
        QFETCH(QString, path);
        QFETCH(QString, prefix);
        QTemporaryDir dir;
        QElapsedTimer clock;
        clock.start();
        const Run run = fetch(fx->url(path.toStdString()), dir.path(), 2);
        QVERIFY2(run.error.startsWith(prefix) && !run.error.isEmpty(), qPrintable(run.error));
        QVERIFY2(clock.elapsed() < 4500, "a stall after data outlasted the stall time-out");
    }

    // Setting up a range's connection has the range's time-out, not the HEAD's.
    void range_connect_time_out() {
        // A listener whose accept queue is full: a connect there waits until it times out.
        const int full = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        QVERIFY(::bind(full, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
        QVERIFY(::listen(full, 0) == 0);
        QVERIFY(::getsockname(full, reinterpret_cast<sockaddr*>(&addr), &len) == 0);
        std::vector<int> fillers;
        for (int i = 0; i < 3; ++i) {
            fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        }
        pollfd first{fillers[0], POLLOUT, 0};
        QCOMPARE(::poll(&first, 1, 2000), 1);
        // The HEAD is answered here; each range is sent on to the full listener.
        const std::string there = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";
        RawHttpServer here([&](const std::string& head) {
            if (head.rfind("HEAD ", 0) == 0)
                return std::string("HTTP/1.1 200 OK\r\nContent-Length: 800\r\nAccept-Ranges: bytes\r\n"
                                   "Connection: close\r\n\r\n");
            return "HTTP/1.1 302 Found\r\nLocation: " + there + "\r\nContent-Length: 0\r\n\r\n";
        });
        TransferOptions options = quick();
        options.connect_timeout_ms = 0; // the request's own time-out, as the product has it
        options.range_timeout_s = 2;
        QTemporaryDir dir;
        QElapsedTimer clock;
        clock.start();
        const Run run = fetch(here.url("/far"), dir.path(), 2, "ask", options);
        const qint64 elapsed = clock.elapsed();
        for (int f : fillers)
            ::close(f);
        ::close(full);
        QVERIFY2(run.error.startsWith("Network error on part "), qPrintable(run.error));
        QVERIFY2(elapsed >= 1900 && elapsed < 6000, qPrintable(QString::number(elapsed)));
    }

    void stall_time_out_is_per_wait() {
        // 100 blocks 3 ms apart take far longer than a 1 s stall time-out would allow in total.
        QTemporaryDir dir;
        const Run run = fetch(fx->url("/slow/819200"), dir.path(), 1);
        QCOMPARE(run.error, QString());
        QCOMPARE(read_all(dir.filePath("819200")), expected(819200));
    }

    // A full disk (the part or target file is /dev/full) fails with the step's text.
    void disk_full_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("part") << "/bytes/800"
                              << "800.part2"
                              << "Disk write error on part 2: ";
        QTest::newRow("stream") << "/none"
                                << "none"
                                << "";
    }
    void disk_full() {
        QFETCH(QString, path);
        QFETCH(QString, file);
        QFETCH(QString, prefix);
        if (!QFile::exists("/dev/full"))
            QSKIP("no /dev/full here");
        QTemporaryDir dir;
        QVERIFY(QFile::link("/dev/full", dir.filePath(file)));
        const Run run = fetch(url_of(path), dir.path());
        QVERIFY2(run.error.startsWith(prefix), qPrintable(run.error));
        QVERIFY2(run.error.contains(
                     QString::fromStdString(std::make_error_code(std::errc::no_space_on_device).message())),
                 qPrintable(run.error));
    }

    // Every count comes after its bytes were written: the part file is never behind the sum.
    void counted_never_ahead_of_disk() {
        QTemporaryDir dir;
        const QString part = dir.filePath("819200.part0");
        std::int64_t counted = 0, behind = 0;
        start_download(fx->url("/slow/819200"), dir.path().toStdString(), 1, [&](std::int64_t n) {
            counted += n;
            if (QFileInfo(part).size() < counted)
                ++behind;
        });
        QCOMPARE(counted, 819200);
        QCOMPARE(behind, 0);
    }

    void head_refused_sends_no_get() {
        QTemporaryDir dir;
        const Run run = fetch(fx->url("/nohead"), dir.path());
        QVERIFY2(run.error.contains("405"), qPrintable(run.error));
        for (const auto& r : fx->requests("/nohead"))
            QCOMPARE(QString::fromStdString(r.method), QString("HEAD"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
    }

    void redirect_followed() {
        QTemporaryDir dir;
        const Run run = fetch(fx->url("/redirect"), dir.path());
        QCOMPARE(run.error, QString());
        QVERIFY(run.result.ranged);
        QCOMPARE(read_all(dir.filePath("redirect")), expected(800));
    }

    void refused_urls_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("file scheme") << "file:///etc/hostname";
        QTest::newRow("ftp scheme") << "ftp://127.0.0.1:1/x";
        QTest::newRow("nobody listening") << "http://127.0.0.1:1/x";
        QTest::newRow("not a URL") << "http://[::1";
    }
    void refused_urls() {
        QFETCH(QString, url);
        QTemporaryDir dir;
        const Run run = fetch(url.toStdString(), dir.path());
        QVERIFY(!run.error.isEmpty());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
    }

    void rename_and_overwrite() {
        QTemporaryDir dir;
        QFile old(dir.filePath("800"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old content that is longer than nothing");
        old.close();
        const Run renamed = fetch(fx->url("/bytes/800"), dir.path(), 8, "rename");
        QCOMPARE(QString::fromStdString(renamed.result.filename), QString("800 (1)"));
        QCOMPARE(read_all(dir.filePath("800 (1)")), expected(800));
        const Run replaced = fetch(fx->url("/bytes/800"), dir.path(), 8, "overwrite");
        QCOMPARE(QString::fromStdString(replaced.result.filename), QString("800"));
        QCOMPARE(read_all(dir.filePath("800")), expected(800));
    }

    // A second transfer to a target that is being written moves to the next free name, so
    // neither writes into the other's part files.
    void same_target_at_once() {
        QTemporaryDir dir;
        const std::string url = fx->url("/slow/2000000");
        auto first = std::async(std::launch::async,
                                [&] { return fetch(url, dir.path(), 4, "ask", TransferOptions{}); });
        // Wait until the first one's parts are on disk, then start the second.
        QTRY_VERIFY_WITH_TIMEOUT(!part_files(dir.path()).isEmpty(), 5000);
        const Run second = fetch(url, dir.path(), 4, "ask", TransferOptions{});
        const Run one = first.get();
        QCOMPARE(one.error, QString());
        QCOMPARE(second.error, QString());
        QCOMPARE(QString::fromStdString(one.result.filename), QString("2000000"));
        QCOMPARE(QString::fromStdString(second.result.filename), QString("2000000 (1)"));
        QCOMPARE(read_all(dir.filePath("2000000")), expected(2000000));
        QCOMPARE(read_all(dir.filePath("2000000 (1)")), expected(2000000));
        QCOMPARE(part_files(dir.path()), QStringList());
    }

    void cancel_is_prompt_while_stalled() {
        QTemporaryDir dir;
        TransferOptions options; // the real 20 s stall time-out
        std::atomic<bool> cancel{false};
        options.is_cancelled = [&] { return cancel.load(); };
        QElapsedTimer clock;
        clock.start();
        auto run = std::async(std::launch::async, [&] {
            try {
                start_download(fx->url("/stallpartlate"), dir.path().toStdString(), 2, {}, "ask", {}, {},
                               options);
            } catch (const TransferCancelled&) {
                return QString("cancelled");
            } catch (const std::exception& e) {
                return QString(e.what());
            }
            return QString("done");
        });
        QTRY_COMPARE_WITH_TIMEOUT(part_files(dir.path()).size(), 2, 5000);
        cancel = true;
        QCOMPARE(run.get(), QString("cancelled"));
        QVERIFY2(clock.elapsed() < 5000, "a cancel waited for the stall time-out");
    }

    void merge_joins_in_order() {
        QTemporaryDir dir;
        const QString pattern = dir.filePath("t.bin.part");
        const QByteArray pieces[3] = {"first|", QByteArray(300000, 'x'), "|last"};
        for (int i = 0; i < 3; ++i) {
            QFile f(pattern + QString::number(i));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(pieces[i]);
        }
        QFile target(dir.filePath("t.bin"));
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.write(QByteArray(1000000, 'o')); // a longer file there is replaced, not overlaid
        target.close();
        merge_files(3, pattern.toStdString(), dir.filePath("t.bin").toStdString());
        QCOMPARE(read_all(dir.filePath("t.bin")), pieces[0] + pieces[1] + pieces[2]);
        QCOMPARE(part_files(dir.path()), QStringList());
    }

    void merge_missing_part_fails() {
        QTemporaryDir dir;
        const QString pattern = dir.filePath("t.bin.part");
        QFile f(pattern + "0");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        try {
            merge_files(2, pattern.toStdString(), dir.filePath("t.bin").toStdString());
            QFAIL("a missing part was joined");
        } catch (const TransferError& e) {
            QVERIFY2(QString(e.what()).startsWith("Error merging files: "), e.what());
        }
    }
};

QTEST_GUILESS_MAIN(TestDownloadEngine)
#include "test_download_engine.moc"
