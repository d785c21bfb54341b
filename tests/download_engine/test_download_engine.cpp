#include "download_engine/download_engine.h"
#include "download_engine/file_io.h"
#include "download_engine/saved_progress.h"
#include "engine_fixture.h"
#include "support/raw_http_server.h"
#include "support/test_clocks.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <system_error>

using namespace download_engine;
using Fault = EngineFixture::Fault;
Q_DECLARE_METATYPE(EngineFixture::Fault)

namespace {

struct Run {
    DownloadResult result;
    QString error;
    FailureKind kind = FailureKind::Other;
    std::vector<std::int64_t> sizes;
    std::int64_t progressed = 0;
    QStringList notices;
    std::int64_t resumed = -1;
    Failure failure;
    int address_taken = -1; // 1: the new address kept the saved bytes, 0: started over in their place
    SameFile address_verdict = SameFile::Yes;
};

// The back-offs of every run that sets no clock of its own: skipped, as are their seconds.
// Short waits for data and back-offs that are skipped, so the fault cases end quickly. Setting up
// a connection keeps the product's 10 s: on a loaded machine the fixture's short listen queue can
// drop a SYN, retried after 1 s.
TransferOptions quick(int tries = 5) {
    TransferOptions o;
    o.connect_timeout_ms = 10000;
    o.range_timeout_s = 1;
    o.stream_timeout_s = 1;
    o.head_timeout_s = 1;
    o.clock = &skipped_waits();
    o.tries = tries;
    o.min_piece = 64 * 1024;
    o.min_first_range = 1; // the small fixtures are split as large files are
    return o;
}

Run fetch_request(const DownloadRequest& request, const TransferOptions& options = quick()) {
    Run run;
    std::atomic<std::int64_t> progressed{0};
    Callbacks callbacks;
    callbacks.progress = [&](std::int64_t n) { progressed += n; };
    callbacks.size = [&](std::int64_t s) { run.sizes.push_back(s); };
    callbacks.notice = [&](const std::string& line) { run.notices << QString::fromStdString(line); };
    callbacks.resumed = [&](std::int64_t done, std::int64_t) { run.resumed = done; };
    callbacks.address_taken = [&](bool kept, const AddressCheck& check) {
        run.address_taken = kept ? 1 : 0;
        run.address_verdict = check.verdict;
    };
    try {
        run.result = start_download(request, callbacks, options);
    } catch (const TransferError& e) {
        run.error = QString::fromUtf8(e.what());
        run.kind = e.kind();
        run.failure = e.failure();
    } catch (const TransferCancelled&) {
        run.error = "cancelled";
    }
    run.progressed = progressed;
    return run;
}

Run fetch(const std::string& url, const QString& dir, int parts = 8,
          OverwriteAction action = OverwriteAction::Ask, const TransferOptions& options = quick(),
          const std::vector<std::string>& headers = {}, const std::string& fallback_filename = {}) {
    DownloadRequest request;
    request.url = url;
    request.folder = dir.toStdString();
    request.connections = parts;
    request.if_exists = action;
    request.headers = headers;
    request.fallback_filename = fallback_filename;
    return fetch_request(request, options);
}

QByteArray expected(std::size_t n, unsigned version = 7) {
    return QByteArray::fromStdString(test_bytes(n, version));
}

// Files a finished download must not leave behind: working files, saved states, part files.
QStringList leftovers(const QString& dir) {
    return QDir(dir).entryList({"*.qlrpart", "*.qlrstate", "*.part*", "*.new"}, QDir::Files | QDir::System,
                               QDir::Name);
}

// How the bare server answers /h/NAME/...: the behaviours no HTTP library would produce.
enum class Raw {
    None,
    HeadLongerThanBody, // HEAD says 12000 bytes, a GET sends 8000; a range past them gets 416 */8000
    CutStream,          // 8000 bytes chunked, the connection closing before the last chunk
    Stream8000,         // the same 8000 bytes chunked, whole; a range from their end gets 416 */8000
    Stream4000,         // 4000 other bytes (version 8), chunked; a range past them gets 416 */4000
                        // (the three streams have one ETag, so only the 416 tells them apart)
    PartOfWhole,        // a request for the whole file gets a 206 of its second half
    EncodedRanges,      // ranges come with Content-Encoding: gzip and other bytes than stored
    Dribble,            // a stream of 1000000 bytes: every answer sends 10 of them, then nothing
};

// What is in the folder (or happened there) before or during the run that is checked.
enum class Before {
    Nothing,
    FailedRun,               // an earlier run of the same URL failed and left its progress
    LinkAtWorkingFile,       // a link to a file outside the folder sits at NAME.qlrpart
    LinkForSavedWorkingFile, // a failed run's working file was replaced by such a link
    OtherUrlUnfinished,      // another URL's download of the same name failed and left its progress
    FolderAtTarget,          // a folder has the download's name
    FolderRemoved,           // the download folder is removed while the download runs
};

// What the server may send in the checked run.
enum class Sent { Any, Nothing, Continued };

struct Hostile {
    QString path; // "/f/NAME/FILE" on the fixture, "raw:/h/NAME/FILE" on the bare server, or a fixed path
    Before before = Before::Nothing;
    Fault earlier, now; // the fixture's /f/NAME before and during the checked run
    Raw raw_earlier = Raw::None, raw_now = Raw::None;
    int tries = 5;
    OverwriteAction action = OverwriteAction::Ask;
    QString error;          // part of the failure's text; empty: the run succeeds...
    QString name = "x.bin"; // ...as this file...
    std::size_t size = 800; // ...holding exactly test_bytes(size, version)
    unsigned version = 7;
    Sent sent = Sent::Any;
    QString notice;              // a line the run says; "!TEXT": no line may contain TEXT
    bool never_resuming = false; // "resuming" must not be said: the bytes were not continued
    qint64 within_ms = 0;        // it must end (fail) within this time; 0: no bound
};

std::string chunked(const std::string& body, bool whole) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    return std::string(size) + body + "\r\n" + (whole ? "0\r\n\r\n" : "");
}

} // namespace

Q_DECLARE_METATYPE(Hostile)

class TestDownloadEngine : public QObject {
    Q_OBJECT
    EngineFixture* fx = nullptr;
    RawHttpServer* raw = nullptr;
    RawHttpServer* hostile = nullptr;
    std::mutex hostile_mutex;
    std::map<std::string, Raw> hostile_modes;      // by NAME of /h/NAME/...
    std::map<std::string, long long> hostile_sent; // body bytes sent, by NAME

    // NAME of a request for /h/NAME/...
    static std::string hostile_name(const std::string& head) {
        const auto from = head.find(" /h/");
        return from == std::string::npos ? std::string()
                                         : head.substr(from + 4, head.find('/', from + 4) - (from + 4));
    }
    std::string hostile_answer(const std::string& head) {
        const bool head_only = head.rfind("HEAD ", 0) == 0;
        const std::string name = hostile_name(head);
        long long from = -1, to = -1;
        if (const auto r = head.find("\r\nRange: bytes="); r != std::string::npos)
            std::sscanf(head.c_str() + r + 15, "%lld-%lld", &from, &to);
        std::lock_guard lock(hostile_mutex);
        const Raw mode = hostile_modes[name];
        const auto reply = [&](const std::string& status, const std::string& headers,
                               const std::string& body) {
            if (!head_only)
                hostile_sent[name] += static_cast<long long>(body.size());
            return "HTTP/1.1 " + status + "\r\n" + headers + "Connection: close\r\n\r\n" +
                   (head_only ? std::string() : body);
        };
        const auto length = [](std::size_t n) { return "Content-Length: " + std::to_string(n) + "\r\n"; };
        const auto partial = [&](const std::string& body, long long first, long long last,
                                 const std::string& extra = {}) {
            return reply("206 Partial Content",
                         "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                             std::to_string(body.size()) + "\r\n" + extra + length(last - first + 1),
                         body.substr(first, last - first + 1));
        };
        const auto unsatisfiable = [&](std::size_t size) {
            return reply("416 Range Not Satisfiable",
                         "Content-Range: bytes */" + std::to_string(size) + "\r\n" + length(0), "");
        };
        switch (mode) {
        case Raw::HeadLongerThanBody: {
            const std::string body = test_bytes(8000);
            if (head_only)
                return reply("200 OK", length(12000), "");
            if (from < 0)
                return reply("200 OK", length(body.size()), body);
            return from >= 8000 ? unsatisfiable(8000) : partial(body, from, 7999);
        }
        case Raw::CutStream:
        case Raw::Stream8000:
        case Raw::Stream4000: {
            const std::string body = mode == Raw::Stream4000 ? test_bytes(4000, 8) : test_bytes(8000);
            // One ETag for every version: the server does not tell its files apart.
            if (head_only || from < 0)
                return reply("200 OK", "ETag: \"s1\"\r\nTransfer-Encoding: chunked\r\n",
                             head_only ? "" : chunked(body, mode != Raw::CutStream));
            return from >= (long long)body.size() ? unsatisfiable(body.size())
                                                  : partial(body, from, (long long)body.size() - 1);
        }
        case Raw::PartOfWhole: {
            const std::string body = test_bytes(800);
            if (head_only)
                return reply("200 OK", length(800), "");
            return partial(body, from < 0 ? 400 : from, 799);
        }
        case Raw::EncodedRanges: {
            std::string body = test_bytes(800);
            if (head_only || from < 0)
                return reply("200 OK", length(800) + "Accept-Ranges: bytes\r\n", body);
            for (char& c : body)
                c = static_cast<char>(~c); // stands in for the compressed bytes
            return partial(body, from, to < 0 ? 799 : to, "Content-Encoding: gzip\r\n");
        }
        case Raw::Dribble: {
            const std::string body = test_bytes(1000000);
            if (head_only || from < 0)
                return reply("200 OK", "Transfer-Encoding: chunked\r\n",
                             head_only ? "" : chunked(body.substr(0, 10), false));
            return reply("206 Partial Content",
                         "Content-Range: bytes " + std::to_string(from) + "-999999/1000000\r\n" +
                             length(body.size() - from),
                         body.substr(from, 10));
        }
        case Raw::None:
            break;
        }
        return reply("404 Not Found", length(0), "");
    }

    // Paths on the fixture server; "raw:" ones on the bare server.
    std::string url_of(const QString& path) const {
        return path.startsWith("raw:") ? raw->url(path.mid(4).toStdString()) : fx->url(path.toStdString());
    }

private slots:
    void initTestCase() {
        fx = new EngineFixture;
        // Content-Length without any Accept-Ranges, which httplib would add to a HEAD answer; and
        // a size no disk has room for.
        raw = new RawHttpServer([](const std::string& head) {
            if (head.find(" /huge ") != std::string::npos)
                return std::string("HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000\r\n"
                                   "Accept-Ranges: bytes\r\nConnection: close\r\n\r\n");
            const std::string body = test_bytes(1000);
            std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n";
            return head.rfind("HEAD ", 0) == 0 ? reply : reply + body;
        });
        hostile = new RawHttpServer([this](const std::string& head) { return hostile_answer(head); });
        hostile->hold_open([this](const std::string& head) {
            std::lock_guard lock(hostile_mutex);
            return hostile_modes[hostile_name(head)] == Raw::Dribble ? 30000 : 0;
        });
    }
    void cleanupTestCase() {
        delete hostile;
        delete raw;
        delete fx;
    }

    void ranged_split_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("parts");
        QTest::addColumn<QStringList>("ranges");
        QTest::addColumn<int>("min_first_range"); // 1: as many ranges as connections
        QStringList r800, r803, r32;
        for (int i = 0; i < 8; ++i) {
            r800 << QString("bytes=%1-%2").arg(i * 100).arg(i * 100 + 99);
            r803 << QString("bytes=%1-%2").arg(i * 100).arg(i == 7 ? 802 : i * 100 + 99);
        }
        for (int i = 0; i < 32; ++i)
            r32 << QString("bytes=%1-%2").arg(i * 25).arg(i * 25 + 24);
        QTest::newRow("800 bytes") << 800 << 8 << r800 << 1;
        QTest::newRow("803 bytes, last part takes the rest") << 803 << 8 << r803 << 1;
        QTest::newRow("smaller than the part count")
            << 3 << 8 << QStringList{"bytes=0-0", "bytes=1-1", "bytes=2-2"} << 1;
        QTest::newRow("one part") << 500 << 1 << QStringList{"bytes=0-499"} << 1;
        QTest::newRow("part count below one") << 500 << 0 << QStringList{"bytes=0-499"} << 1;
        QTest::newRow("at most 32 connections") << 800 << 100000 << r32 << 1;
        QTest::newRow("no first range below the smallest")
            << 800 << 8 << QStringList{"bytes=0-265", "bytes=266-531", "bytes=532-799"} << 250;
        QTest::newRow("a file below the smallest first range is one request")
            << 800 << 8 << QStringList{"bytes=0-799"} << 801;
    }
    void ranged_split() {
        QFETCH(int, size);
        QFETCH(int, parts);
        QFETCH(QStringList, ranges);
        QFETCH(int, min_first_range);
        QTemporaryDir dir;
        const std::string path = "/bytes/" + std::to_string(size);
        const auto before = fx->ranges(path).size();
        TransferOptions options = quick();
        options.min_first_range = min_first_range;
        const Run run = fetch(fx->url(path), dir.path(), parts, OverwriteAction::Ask, options);
        QCOMPARE(run.error, QString());
        QVERIFY(run.result.ranged);
        QCOMPARE(QString::fromStdString(run.result.filename), QString::number(size));
        QCOMPARE(run.result.size, size);
        QCOMPARE(run.sizes.back(), size);
        QCOMPARE(run.progressed, size);
        QCOMPARE(read_all(dir.filePath(QString::number(size))), expected(size));
        QCOMPARE(leftovers(dir.path()), QStringList());
        QStringList seen;
        for (const auto& r : fx->ranges(path))
            seen << QString::fromStdString(r);
        QCOMPARE(seen.size() - int(before), ranges.size());
        for (const QString& r : ranges)
            QVERIFY2(seen.contains(r), qPrintable(r));
        // Range requests ask for the bytes as they are stored.
        for (const auto& r : fx->requests(path))
            if (!r.range.empty())
                QCOMPARE(QString::fromStdString(r.accept_encoding), QString("identity"));
    }

    // The server faults a download must live through (or fail on, saying why), each checked for
    // the exact bytes and for how many bytes the server had to send twice.
    void server_faults_data() {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("parts");
        QTest::addColumn<QString>("error");
        QTest::addColumn<qint64>("max_again"); // bytes the server may send more than once
        Fault f;
        f.size = 2000000;
        Fault drop_once = f;
        drop_once.drop_after = 100000;
        drop_once.drop_once = true;
        QTest::newRow("drop after N bytes once") << drop_once << 4 << "" << qint64(0);
        Fault drop_always = f;
        drop_always.drop_after = 150000;
        QTest::newRow("drop after N bytes always") << drop_always << 4 << "" << qint64(0);
        Fault busy = f;
        busy.max_connections = 2;
        busy.delay_ms = 5;
        QTest::newRow("503 beyond 2 connections") << busy << 8 << "" << qint64(0);
        Fault too_many = f;
        too_many.refuse_first = 1;
        QTest::newRow("429 with Retry-After") << too_many << 4 << "" << qint64(0);
        Fault head403 = f;
        head403.head_status = 403;
        // The probe's GET is read only as far as its headers; what the server pushed meanwhile
        // is all that comes twice.
        QTest::newRow("HEAD refused with 403") << head403 << 4 << "" << qint64(f.size);
        Fault head405 = head403;
        head405.head_status = 405;
        QTest::newRow("HEAD refused with 405") << head405 << 4 << "" << qint64(f.size);
        Fault head405_stream = head405;
        head405_stream.accept_ranges = "";
        QTest::newRow("HEAD refused, no ranges") << head405_stream << 4 << "" << qint64(f.size);
        Fault shorter;
        shorter.size = 5000;
        shorter.head_length = 5000;
        shorter.accept_ranges = "none";
        shorter.chunked = true;
        shorter.stream_cut = 1000;
        QTest::newRow("stream shorter than its HEAD size")
            << shorter << 4 << "The server sent 1000 of 5000 bytes" << qint64(5000);
    }
    void server_faults() {
        QFETCH(Fault, fault);
        QFETCH(int, parts);
        QFETCH(QString, error);
        QFETCH(qint64, max_again);
        const std::string name = QTest::currentDataTag();
        std::string tag;
        for (char c : name)
            tag += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        fx->fault(tag, fault);
        const std::string path = "/f/" + tag + "/file.bin";
        QTemporaryDir dir;
        ManualClock waits;
        TransferOptions options = quick();
        options.clock = &waits;
        const Run run = fetch(fx->url(path), dir.path(), parts, OverwriteAction::Ask, options);
        if (!error.isEmpty()) {
            QVERIFY2(run.error.contains(error), qPrintable(run.error));
            QVERIFY(!QFile::exists(dir.filePath("file.bin")));
            return;
        }
        QCOMPARE(run.error, QString());
        QCOMPARE(read_all(dir.filePath("file.bin")), expected(fault.size));
        QCOMPARE(leftovers(dir.path()), QStringList());
        const qint64 again = fx->sent(path) - static_cast<qint64>(fault.size);
        QVERIFY2(again >= 0 && again <= max_again, qPrintable(QString::number(again)));
        // The server's Retry-After of 1 s is what the one refused request waits.
        if (fault.refuse_first)
            QCOMPARE(waits.waited_seconds(), 1.0);
        if (fault.max_connections)
            for (const auto& r : fx->requests(path))
                QVERIFY(r.range.empty() || r.range.rfind("bytes=", 0) == 0);
    }

    // A connection that is done takes over the second half of a slow one's range; the split is in
    // the saved progress, so a run stopped after it continues with no byte fetched twice.
    void ranges_move_and_splits_are_saved() {
        Fault f;
        f.size = 4 * 1024 * 1024;
        f.delay_ms = 100;
        f.delay_first_only = true; // the connection that starts at byte 0 is slow
        f.etag = "\"v1\"";         // vouches for the saved bytes: no samples are fetched again
        fx->fault("skewed", f);
        const std::string path = "/f/skewed/s.bin";
        QTemporaryDir dir;
        std::atomic<bool> cancel{false};
        TransferOptions options = quick();
        options.is_cancelled = [&] { return cancel.load(); };
        DownloadRequest request;
        request.url = fx->url(path);
        request.folder = dir.path().toStdString();
        request.connections = 2;
        auto first = std::async(std::launch::async, [&] {
            try {
                start_download(request, {}, options);
                return QString("done");
            } catch (const TransferCancelled&) {
                return QString("cancelled");
            }
        });
        const auto split_seen = [&] {
            for (const auto& r : fx->ranges(path))
                if (r.rfind("bytes=", 0) == 0 && r != "bytes=0-2097151" && r != "bytes=2097152-4194303")
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(split_seen(), 10000);
        cancel = true;
        QCOMPARE(first.get(), QString("cancelled"));
        const QString state = QString::fromUtf8(read_all(dir.filePath("s.bin.qlrstate")));
        QVERIFY2(state.count(',') >= 2, qPrintable(state)); // three pieces or more
        f.delay_ms = 0;
        fx->fault("skewed", f);
        const auto before = fx->requests(path).size();
        const Run again = fetch(fx->url(path), dir.path(), 2);
        QCOMPARE(again.error, QString());
        QCOMPARE(read_all(dir.filePath("s.bin")), expected(f.size));
        // What the second run asked for is exactly what the first had not fetched.
        qint64 asked = 0;
        const auto seen = fx->requests(path);
        for (std::size_t i = before; i < seen.size(); ++i) {
            long long first = 0, last = 0;
            if (std::sscanf(seen[i].range.c_str(), "bytes=%lld-%lld", &first, &last) == 2)
                asked += last - first + 1;
        }
        QVERIFY(again.result.resumed_from > 0);
        QCOMPARE(asked, qint64(f.size) - again.result.resumed_from);
    }

    // A failed download leaves its progress; the next run continues from it, unless the file
    // changed on the server (another ETag), in which case it starts over and never mixes the two.
    void continue_or_start_over_data() {
        QTest::addColumn<bool>("changed");
        QTest::newRow("same file: continues") << false;
        QTest::newRow("changed ETag: starts over") << true;
    }
    void continue_or_start_over() {
        QFETCH(bool, changed);
        Fault f;
        f.size = 1000000;
        f.etag = "\"v1\"";
        f.drop_after = 200000;
        const std::string tag = changed ? "etag_changed" : "etag_same";
        fx->fault(tag, f);
        const std::string path = "/f/" + tag + "/data.bin";
        QTemporaryDir dir;
        const Run broken = fetch(fx->url(path), dir.path(), 2, OverwriteAction::Ask, quick(1));
        QVERIFY(!broken.error.isEmpty());
        QCOMPARE(leftovers(dir.path()), (QStringList{"data.bin.qlrpart", "data.bin.qlrstate"}));
        f.drop_after = -1;
        if (changed) {
            f.version = 8;
            f.etag = "\"v2\"";
        }
        fx->fault(tag, f);
        fx->reset_sent(path);
        const Run run = fetch(fx->url(path), dir.path(), 2);
        QCOMPARE(run.error, QString());
        QCOMPARE(read_all(dir.filePath("data.bin")), expected(f.size, changed ? 8 : 7));
        QCOMPARE(leftovers(dir.path()), QStringList());
        QCOMPARE(run.progressed, qint64(f.size));
        if (changed) {
            QCOMPARE(run.notices, QStringList{"the file changed on the server; starting over"});
            QCOMPARE(fx->sent(path), qint64(f.size));
            QCOMPARE(run.result.resumed_from, 0);
        } else {
            QCOMPARE(run.notices, QStringList());
            QVERIFY(run.result.resumed_from >= 200000);
            QCOMPARE(fx->sent(path), qint64(f.size) - run.result.resumed_from);
            // Every range of the second run carries the validator.
            for (const auto& r : fx->requests(path))
                if (r.method == "GET")
                    QCOMPARE(QString::fromStdString(r.if_range), QString("\"v1\""));
        }
    }

    // A new address of an unfinished download (an expired link given again) keeps the saved bytes
    // only when it serves the same file: the same size, no other strong ETag, and samples of the
    // saved bytes fetched again from it equal. Another file is refused: nothing changes (the saved
    // progress stays byte for byte, for another try) until the caller says to start over in its
    // place. One that serves no parts starts over at once. A failure of the new address keeps the
    // bytes too. In every case there is an exact file or none.
    void new_address_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Fault>("before");   // the file at the old address
        QTest::addColumn<Fault>("now");      // the file at the new one
        QTest::addColumn<bool>("same_path"); // the new address is the old one with another signature
        QTest::addColumn<int>("verdict");    // SameFile; -1: the new address fails with `status`
        QTest::addColumn<int>("status");
        Fault tagged;
        tagged.size = 2 * 1024 * 1024;
        tagged.etag = "\"v1\"";
        Fault bare = tagged;
        bare.etag.clear();
        Fault other_bytes = tagged; // the same size and ETag, other bytes
        other_bytes.version = 8;
        Fault other_tag = tagged;
        other_tag.etag = "\"v2\"";
        Fault longer = tagged;
        longer.size += 1;
        Fault ignoring = tagged;
        ignoring.ignore_ranges = true;
        Fault no_ranges = tagged;
        no_ranges.accept_ranges = "none";
        Fault unsatisfiable = tagged;
        unsatisfiable.range_status = 416;
        Fault forbidding = tagged;
        forbidding.cookie = "nobody-has-this";
        const auto row = [](const char* tag, const char* name, const Fault& before, const Fault& now,
                            bool same, SameFile verdict, int status = 0) {
            QTest::newRow(tag) << name << before << now << same << (status ? -1 : int(verdict)) << status;
        };
        row("the same file, a new signature: kept", "sig", tagged, tagged, true, SameFile::Yes);
        row("no validators, equal samples: kept", "bare", bare, bare, false, SameFile::Yes);
        row("same size and ETag, other bytes: refused", "bytes", tagged, other_bytes, false,
            SameFile::BytesDiffer);
        row("a changed ETag: refused", "tag", tagged, other_tag, false, SameFile::TagDiffers);
        row("another size: refused", "size", tagged, longer, false, SameFile::SizeDiffers);
        row("ranges ignored: over", "ignored", tagged, ignoring, false, SameFile::RangesIgnored);
        row("no ranges announced: over", "none", tagged, no_ranges, false, SameFile::RangesIgnored);
        row("416: over", "416", tagged, unsatisfiable, false, SameFile::RangeUnsatisfiable);
        row("403 at the new address: bytes kept", "403", tagged, forbidding, true, SameFile::Yes, 403);
    }
    void new_address() {
        QFETCH(QString, name);
        QFETCH(Fault, before);
        QFETCH(Fault, now);
        QFETCH(bool, same_path);
        QFETCH(int, verdict);
        QFETCH(int, status);
        const std::string old_name = "a_" + name.toStdString(),
                          new_name = same_path ? old_name : "b_" + name.toStdString();
        const std::string old_path = "/f/" + old_name + "/file.bin",
                          new_path = "/f/" + new_name + "/file.bin";
        const std::string old_url = fx->url(old_path + "?sig=1");
        QTemporaryDir dir;
        const QString file = dir.filePath("file.bin");
        // Half of it fetched from the old address, which then fails.
        Fault first = before;
        first.drop_after = 512 * 1024;
        fx->fault(old_name, first);
        const Run broken = fetch(old_url, dir.path(), 2, OverwriteAction::Ask, quick(1));
        QVERIFY(!broken.error.isEmpty());
        QCOMPARE(leftovers(dir.path()), (QStringList{"file.bin.qlrpart", "file.bin.qlrstate"}));
        const QByteArray state = read_all(file + ".qlrstate"), saved = read_all(file + ".qlrpart");
        const auto saved_done = SavedProgress::from_json(state.toStdString())->done();
        QVERIFY(saved_done >= 512 * 1024);

        fx->fault(new_name, now);
        fx->reset_sent(new_path);
        DownloadRequest request;
        request.url = fx->url(new_path + "?sig=2");
        request.folder = dir.path().toStdString();
        request.connections = 2;
        request.continue_from = old_url;
        const Run run = fetch_request(request);
        if (verdict == int(SameFile::Yes)) {
            QCOMPARE(run.error, QString());
            QCOMPARE(run.address_taken, 1);
            QCOMPARE(read_all(file), expected(now.size, now.version));
            QCOMPARE(leftovers(dir.path()), QStringList());
            QCOMPARE(run.result.resumed_from, saved_done);
            // Beyond the samples, little more than what was missing came again.
            const long long again = fx->sent(new_path) - (long long)(now.size - saved_done);
            qInfo("fetched again beyond what was missing: %lld bytes (samples: 192 KiB)", again);
            QVERIFY2(again >= 192 * 1024 && again <= (192 + 256) * 1024, qPrintable(QString::number(again)));
            return;
        }
        Run over = run;
        const bool no_parts =
            verdict == int(SameFile::RangesIgnored) || verdict == int(SameFile::RangeUnsatisfiable);
        if (!no_parts) {
            // Refused: no file, and the saved progress as it was, byte for byte.
            QVERIFY(!QFile::exists(file));
            QCOMPARE(read_all(file + ".qlrstate"), state);
            QCOMPARE(read_all(file + ".qlrpart"), saved);
            QCOMPARE(run.address_taken, -1);
            if (status) {
                QCOMPARE(run.kind, FailureKind::HttpStatus);
                QCOMPARE(run.failure.http_status, long(status));
                // Another try at an address that serves the file keeps the bytes.
                fx->fault(old_name, before);
                request.url = fx->url(old_path + "?sig=3");
                const Run again = fetch_request(request);
                QCOMPARE(again.error, QString());
                QCOMPARE(again.address_taken, 1);
                QCOMPARE(again.result.resumed_from, saved_done);
                QCOMPARE(read_all(file), expected(before.size, before.version));
                QCOMPARE(leftovers(dir.path()), QStringList());
                return;
            }
            QCOMPARE(run.kind, FailureKind::OtherFile);
            QCOMPARE(int(run.failure.address.verdict), verdict);
            // Told to start over.
            request.if_other_file = DownloadRequest::IfOtherFile::StartOver;
            fx->reset_sent(new_path);
            over = fetch_request(request);
        }
        // Over (at once when nothing can go on from it): the new address's file from its first
        // byte, in the same place.
        QCOMPARE(over.error, QString());
        QCOMPARE(over.address_taken, 0);
        QCOMPARE(int(over.address_verdict), verdict);
        QCOMPARE(over.result.resumed_from, 0);
        QCOMPARE(over.result.filename, std::string("file.bin"));
        QCOMPARE(read_all(file), expected(now.size, now.version));
        QCOMPARE(leftovers(dir.path()), QStringList());
        QVERIFY(fx->sent(new_path) >= (long long)now.size);
        QVERIFY2(!over.notices.isEmpty() && over.notices.back().endsWith("; starting over"),
                 qPrintable(over.notices.join('|')));
    }

    // Nothing of the earlier address saved (it failed before its first byte): the new one is
    // fetched as any download, and still told as taken, so the caller's record follows it.
    void new_address_with_nothing_saved() {
        QTemporaryDir dir;
        Fault f;
        f.size = 100 * 1024;
        fx->fault("fresh", f);
        DownloadRequest request;
        request.url = fx->url("/f/fresh/file.bin?sig=2");
        request.folder = dir.path().toStdString();
        request.continue_from = fx->url("/f/fresh/file.bin?sig=1");
        const Run run = fetch_request(request);
        QCOMPARE(run.error, QString());
        QCOMPARE(run.address_taken, 0);
        QCOMPARE(run.address_verdict, SameFile::Yes);
        QCOMPARE(read_all(dir.filePath("file.bin")), expected(f.size));
    }

    // The name comes from Content-Disposition first, else the caller's suggestion (a browser's),
    // else the final URL's last segment, decoded; a typed URL with spaces or non-ASCII characters
    // is encoded before it is sent.
    void names_from_the_server_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("disposition");
        QTest::addColumn<QString>("suggested");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Content-Disposition") << "/f/cd/download.php?id=5"
                                             << "attachment; filename=\"Report 2024.pdf\""
                                             << ""
                                             << "Report 2024.pdf";
        QTest::newRow("filename* first") << "/f/cd/x"
                                         << "attachment; filename=\"a.pdf\"; filename*=UTF-8''%C3%BC.pdf"
                                         << ""
                                         << "\u00fc.pdf";
        QTest::newRow("percent-decoded path") << "/f/cd/my%20report%20%C3%BC%202024.pdf"
                                              << ""
                                              << ""
                                              << "my report \u00fc 2024.pdf";
        QTest::newRow("typed with spaces") << "/f/cd/my file \u00fc.txt"
                                           << ""
                                           << ""
                                           << "my file \u00fc.txt";
        QTest::newRow("the server's name before a suggestion") << "/f/cd/download.php?id=5"
                                                               << "attachment; filename=\"Report 2024.pdf\""
                                                               << "other.pdf"
                                                               << "Report 2024.pdf";
        QTest::newRow("a suggestion before the URL") << "/f/cd/download.php?id=5"
                                                     << ""
                                                     << "Q3 \u00fc.pdf"
                                                     << "Q3 \u00fc.pdf";
        QTest::newRow("a suggestion is cleaned") << "/f/cd/download.php"
                                                 << ""
                                                 << "a/b:c?.pdf"
                                                 << "abc.pdf";
    }
    void names_from_the_server() {
        QFETCH(QString, path);
        QFETCH(QString, disposition);
        QFETCH(QString, suggested);
        QFETCH(QString, expected);
        Fault f;
        f.disposition = disposition.toStdString();
        fx->fault("cd", f);
        QTemporaryDir dir;
        const Run run = fetch(fx->url(path.toStdString()), dir.path(), 2, OverwriteAction::Ask, quick(), {},
                              suggested.toStdString());
        QCOMPARE(run.error, QString());
        QCOMPARE(QString::fromStdString(run.result.filename), expected);
        QCOMPARE(read_all(dir.filePath(expected)), QByteArray::fromStdString(test_bytes(800, 7)));
    }

    // The longest name, moved to "name (1).ext" beside a file of its own name, still has room for
    // its saved progress (and that file's temporary name), so a failed run can be continued.
    void longest_name_keeps_its_progress() {
        const QString cut = QString(MAX_NAME_BYTES - 4, 'a') + ".bin";
        Fault f;
        f.disposition = "attachment; filename=\"" + std::string(300, 'a') + ".bin\"";
        f.drop_after = 100;
        fx->fault("longname", f);
        QTemporaryDir dir;
        QFile taken(dir.filePath(cut));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.close();
        const Run broken = fetch(fx->url("/f/longname/x"), dir.path(), 2, OverwriteAction::Rename, quick(1));
        QVERIFY(!broken.error.isEmpty());
        const QString renamed = QString(MAX_NAME_BYTES - 4, 'a') + " (1).bin";
        QCOMPARE(leftovers(dir.path()), (QStringList{renamed + ".qlrpart", renamed + ".qlrstate"}));
    }

    // A stream continued after a drop with a 206 of other bytes than the ones asked for is taken
    // again from the start, never written at the wrong place.
    void stream_resumed_with_other_bytes() {
        QTemporaryDir dir;
        const Run run = fetch(fx->url("/otherresume"), dir.path());
        QCOMPARE(run.error, QString());
        QCOMPARE(read_all(dir.filePath("otherresume")), expected(4000));
        QCOMPARE(run.progressed, qint64(4000));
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
        QCOMPARE(leftovers(dir.path()), QStringList());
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
        QCOMPARE(leftovers(dir.path()), QStringList());
    }

    // One range that keeps failing fails the download after its tries, naming that range; the
    // others' bytes stay in the working file, with the saved progress a retry continues from.
    void failing_range_keeps_the_others() {
        QTemporaryDir dir;
        ManualClock waits;
        TransferOptions options = quick();
        options.clock = &waits;
        const Run run = fetch(fx->url("/failpart"), dir.path(), 8, OverwriteAction::Ask, options);
        QVERIFY2(run.error.startsWith("Network error on part 3: "), qPrintable(run.error));
        QVERIFY(run.error.contains("500"));
        QCOMPARE(run.kind, FailureKind::HttpStatus);
        QVERIFY(!QFile::exists(dir.filePath("failpart")));
        QCOMPARE(leftovers(dir.path()), (QStringList{"failpart.qlrpart", "failpart.qlrstate"}));
        const QByteArray working = read_all(dir.filePath("failpart.qlrpart"));
        QCOMPARE(working.size(), 800);
        for (int i = 0; i < 8; ++i)
            if (i != 3)
                QCOMPARE(working.mid(i * 100, 100), expected(800).mid(i * 100, 100));
        const auto tries = fx->ranges("/failpart");
        QCOMPARE(std::count(tries.begin(), tries.end(), std::string("bytes=300-399")), 5);
        // Between its tries it waited 1, 2, 4 and 8 s: no progress earned them back.
        QCOMPARE(waits.waited_seconds(), 1.0 + 2 + 4 + 8);
    }

    // Bodies that end early or stop coming, every time, fail with the step's text and leave no target.
    void incomplete_body_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("kind");
        QTest::newRow("short part") << "/shortpart"
                                    << "Network error on part " << int(FailureKind::ConnectionLost);
        QTest::newRow("stalled part") << "/stallpart"
                                      << "Network error on part " << int(FailureKind::TimedOut);
        QTest::newRow("short stream") << "/shortstream"
                                      << "" << int(FailureKind::ConnectionLost);
        QTest::newRow("stalled stream") << "/stallstream"
                                        << "" << int(FailureKind::TimedOut);
    }
    void incomplete_body() {
        QFETCH(QString, path);
        QFETCH(QString, prefix);
        QFETCH(int, kind);
        QTemporaryDir dir;
        QElapsedTimer clock;
        clock.start();
        const Run run = fetch(fx->url(path.toStdString()), dir.path(), 8, OverwriteAction::Ask, quick(2));
        QVERIFY2(!run.error.isEmpty(), "an incomplete body was reported as done");
        QVERIFY2(run.error.startsWith(prefix), qPrintable(run.error));
        QCOMPARE(int(run.kind), kind);
        QVERIFY2(clock.elapsed() < 8000, "the stall time-out did not apply");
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
        const Run run = fetch(fx->url(path.toStdString()), dir.path(), 2, OverwriteAction::Ask, quick(1));
        QVERIFY2(run.error.startsWith(prefix) && !run.error.isEmpty(), qPrintable(run.error));
        QVERIFY2(clock.elapsed() < 4500, "a stall after data outlasted the stall time-out");
    }

    // Setting up a range's connection has the range's time-out, not the probe's.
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
        TransferOptions options = quick(1);
        options.connect_timeout_ms = 0; // the request's own time-out, as the product has it
        options.range_timeout_s = 2;
        QTemporaryDir dir;
        QElapsedTimer clock;
        clock.start();
        const Run run = fetch(here.url("/far"), dir.path(), 2, OverwriteAction::Ask, options);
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

    // A disk that fills up during the transfer (another program took the space after the check at
    // the start) fails at once with the step's text. A small ext2 file system, which reserves no
    // space ahead, is mounted for it in a mount namespace of its own; this same program runs the
    // row inside it with QLR_FULL_DISK_DIR set.
    void disk_full_data() {
        QTest::addColumn<QString>("accept_ranges");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("range") << "bytes"
                               << "Disk write error on part ";
        QTest::newRow("stream") << "none"
                                << "";
    }
    void disk_full() {
        QFETCH(QString, accept_ranges);
        QFETCH(QString, prefix);
        const QString inner = qEnvironmentVariable("QLR_FULL_DISK_DIR");
        if (inner.isEmpty()) {
            if (::geteuid() != 0 ||
                QStandardPaths::findExecutable("mkfs.ext2", {"/usr/sbin", "/sbin"}).isEmpty())
                QSKIP("mounting a small file system needs root and mkfs.ext2");
            QTemporaryDir top;
            const QString image = top.filePath("disk.img"), mount_point = top.filePath("disk");
            QVERIFY(QDir().mkpath(mount_point));
            QProcess mkfs;
            mkfs.start(QStandardPaths::findExecutable("mkfs.ext2", {"/usr/sbin", "/sbin"}),
                       {"-q", "-F", "-m", "0", image, "2048"});
            QVERIFY(mkfs.waitForFinished(30000) && mkfs.exitCode() == 0);
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("QLR_FULL_DISK_DIR", mount_point);
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start("unshare", {"--mount", "sh", "-c",
                                    "mount -o loop \"$0\" \"$1\" || exit 99; \"$2\" \"$3\"; rc=$?; "
                                    "umount \"$1\"; exit $rc",
                                    image, mount_point, QCoreApplication::applicationFilePath(),
                                    QString("disk_full:") + QTest::currentDataTag()});
            QVERIFY(child.waitForFinished(60000));
            const QByteArray output = child.readAll();
            if (child.exitCode() == 99 || child.error() == QProcess::FailedToStart)
                QSKIP("no loop device to mount a small file system here");
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
            return;
        }
        Fault f;
        f.size = 1024 * 1024; // fits the free space at the start
        f.delay_ms = 100;
        f.accept_ranges = accept_ranges.toStdString();
        const std::string name = "full" + accept_ranges.toStdString();
        fx->fault(name, f);
        const std::string path = "/f/" + name + "/big.bin";
        auto running = std::async(std::launch::async, [&] { return fetch(fx->url(path), inner, 2); });
        QTRY_VERIFY_WITH_TIMEOUT(fx->sent(path) > 0, 10000);
        // Another program takes what is left.
        QFile filler(inner + "/filler");
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(64 * 1024, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        const Run run = running.get();
        QVERIFY2(run.error.startsWith(prefix), qPrintable(run.error));
        QVERIFY2(run.error.contains(
                     QString::fromStdString(std::make_error_code(std::errc::no_space_on_device).message())),
                 qPrintable(run.error));
        QCOMPARE(run.kind, FailureKind::DiskFull);
        QVERIFY2(fx->sent(path) < static_cast<long long>(f.size), "the failure came only at the end");
    }

    // A file that cannot fit fails before any byte is fetched, naming the size needed and the space free.
    void no_room_fails_at_once() {
        QTemporaryDir dir;
        const Run run = fetch(raw->url("/huge"), dir.path());
        QCOMPARE(run.kind, FailureKind::DiskFull);
        QVERIFY2(run.error.contains("953674316.41 MB needed") && run.error.contains(" MB free"),
                 qPrintable(run.error));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
    }

    // Every count comes after its bytes were written: the working file is never behind the sum.
    void counted_never_ahead_of_disk() {
        QTemporaryDir dir;
        const QString working = dir.filePath("819200.qlrpart");
        const QByteArray want = expected(819200);
        std::int64_t counted = 0, behind = 0;
        DownloadRequest request;
        request.url = fx->url("/slow/819200");
        request.folder = dir.path().toStdString();
        request.connections = 1;
        Callbacks callbacks;
        callbacks.progress = [&](std::int64_t n) {
            counted += n;
            if (read_all(working).left(counted) != want.left(counted))
                ++behind;
        };
        start_download(request, callbacks, quick());
        QCOMPARE(counted, 819200);
        QCOMPARE(behind, 0);
    }

    void head_and_get_refused_fails() {
        QTemporaryDir dir;
        const Run run = fetch(fx->url("/missing"), dir.path());
        QVERIFY2(run.error.contains("404"), qPrintable(run.error));
        QCOMPARE(run.kind, FailureKind::HttpStatus);
        QCOMPARE(fx->requests("/missing").size(), std::size_t(2)); // HEAD, then one GET: a 404 is final
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
    }

    void redirect_followed() {
        QTemporaryDir dir;
        const Run run = fetch(fx->url("/redirect"), dir.path());
        QCOMPARE(run.error, QString());
        QVERIFY(run.result.ranged);
        // Named after where the file really is.
        QCOMPARE(read_all(dir.filePath("800")), expected(800));
    }

    void refused_urls_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("kind");
        QTest::newRow("file scheme") << "file:///etc/hostname" << int(FailureKind::BadUrl);
        QTest::newRow("ftp scheme") << "ftp://127.0.0.1:1/x" << int(FailureKind::BadUrl);
        QTest::newRow("nobody listening") << "http://127.0.0.1:1/x" << int(FailureKind::ConnectFailed);
        QTest::newRow("not a URL") << "http://[::1" << int(FailureKind::BadUrl);
    }
    void refused_urls() {
        QFETCH(QString, url);
        QFETCH(int, kind);
        QTemporaryDir dir;
        const Run run = fetch(url.toStdString(), dir.path());
        QVERIFY(!run.error.isEmpty());
        QCOMPARE(int(run.kind), kind);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
    }

    void rename_and_overwrite() {
        QTemporaryDir dir;
        QFile old(dir.filePath("800"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old content that is longer than nothing");
        old.close();
        const Run renamed = fetch(fx->url("/bytes/800"), dir.path(), 8, OverwriteAction::Rename);
        QCOMPARE(QString::fromStdString(renamed.result.filename), QString("800 (1)"));
        QCOMPARE(read_all(dir.filePath("800 (1)")), expected(800));
        const Run refused = fetch(fx->url("/bytes/800"), dir.path(), 8, OverwriteAction::Ask);
        QCOMPARE(refused.kind, FailureKind::Cancelled);
        const Run replaced = fetch(fx->url("/bytes/800"), dir.path(), 8, OverwriteAction::Overwrite);
        QCOMPARE(QString::fromStdString(replaced.result.filename), QString("800"));
        QCOMPARE(read_all(dir.filePath("800")), expected(800));
        QCOMPARE(leftovers(dir.path()), QStringList());
    }

    // A second transfer to a target that is being written moves to the next free name, so
    // neither writes into the other's working file.
    void same_target_at_once() {
        QTemporaryDir dir;
        const std::string url = fx->url("/slow/2000000");
        TransferOptions options = quick();
        options.range_timeout_s = 20;
        auto first = std::async(std::launch::async,
                                [&] { return fetch(url, dir.path(), 4, OverwriteAction::Ask, options); });
        // Wait until the first one's working file is on disk, then start the second.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath("2000000.qlrpart")), 5000);
        const Run second = fetch(url, dir.path(), 4, OverwriteAction::Ask, options);
        const Run one = first.get();
        QCOMPARE(one.error, QString());
        QCOMPARE(second.error, QString());
        QCOMPARE(QString::fromStdString(one.result.filename), QString("2000000"));
        QCOMPARE(QString::fromStdString(second.result.filename), QString("2000000 (1)"));
        QCOMPARE(read_all(dir.filePath("2000000")), expected(2000000));
        QCOMPARE(read_all(dir.filePath("2000000 (1)")), expected(2000000));
        QCOMPARE(leftovers(dir.path()), QStringList());
    }

    // A name that is another download's working file never reaches the disk as that (a server's
    // name ending like the engine's files is renamed): each download keeps its own bytes, even when
    // told to overwrite.
    void names_never_share_a_working_file() {
        QTemporaryDir dir;
        TransferOptions options = quick();
        options.range_timeout_s = 20;
        auto first = std::async(std::launch::async, [&] {
            return fetch(fx->url("/slow/2000000"), dir.path(), 4, OverwriteAction::Ask, options);
        });
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath("2000000.qlrpart")), 5000);
        fx->fault("clash", Fault{});
        const Run second =
            fetch(fx->url("/f/clash/2000000.qlrpart"), dir.path(), 2, OverwriteAction::Overwrite, options);
        const Run one = first.get();
        QCOMPARE(one.error, QString());
        QCOMPARE(second.error, QString());
        QCOMPARE(QString::fromStdString(second.result.filename), QString("2000000_qlrpart"));
        QCOMPARE(read_all(dir.filePath("2000000")), expected(2000000));
        QCOMPARE(read_all(dir.filePath("2000000_qlrpart")), expected(800));
    }

    // Servers that send what was not asked for, and folders with things planted in them: each case
    // ends with the exact bytes under the expected name, or with a failure that says why (and no
    // file), and never writes outside its folder or over another download's bytes.
    void hostile_servers_and_folders_data() {
        QTest::addColumn<Hostile>("c");
        const auto row = [](const char* tag, Hostile h) { QTest::newRow(tag) << h; };
        Fault million;
        million.size = 1000000;
        Fault dropping = million;
        dropping.drop_after = 200000;
        Fault other_million = million;
        other_million.version = 8;

        Hostile link{"/f/h_link/x.bin", Before::LinkAtWorkingFile};
        link.name = "x (1).bin";
        row("a link at the working file", link);
        Hostile relink{"/f/h_relink/x.bin", Before::LinkForSavedWorkingFile, dropping, million};
        relink.name = "x (1).bin";
        relink.size = million.size;
        row("a link in place of a saved working file", relink);

        Hostile longer{"raw:/h/longer/x.bin"};
        longer.raw_now = Raw::HeadLongerThanBody;
        longer.size = 8000;
        row("HEAD longer than the body", longer);
        Hostile shrank{"raw:/h/shrank/x.bin", Before::FailedRun};
        shrank.raw_earlier = Raw::CutStream;
        shrank.raw_now = Raw::Stream4000;
        shrank.size = 4000;
        shrank.version = 8;
        shrank.notice = "the file on the server is not what was saved; starting over";
        row("a stream that shrank between runs", shrank);
        Hostile whole{"raw:/h/whole/x.bin", Before::FailedRun};
        whole.raw_earlier = Raw::CutStream;
        whole.raw_now = Raw::Stream8000;
        whole.size = 8000;
        whole.sent = Sent::Nothing;
        row("saved progress is the whole file", whole);

        Hostile part{"raw:/h/part/x.bin"};
        part.raw_now = Raw::PartOfWhole;
        part.error = "The server sent a part of the file (bytes 400-799/800) when asked for all of it";
        row("a 206 to a request for the whole file", part);
        Hostile encoded{"raw:/h/encoded/x.bin"};
        encoded.raw_now = Raw::EncodedRanges;
        row("ranges sent compressed", encoded);

        Fault other_name = dropping;
        other_name.version = 9;
        Hostile other{"/f/h_mine/x.bin", Before::OtherUrlUnfinished, other_name};
        other.now.size = 3000;
        other.name = "x (1).bin";
        other.size = 3000;
        row("another download's unfinished file of that name", other);

        Hostile dribble{"/f/h_dribble/x.bin"};
        dribble.now.size = 1000000;
        dribble.now.stall_after = 10;
        dribble.tries = 3; // 10 bytes a try: no try earns the count back
        dribble.error = "no data received";
        dribble.within_ms = 15000;
        row("10 bytes, then silence, in ranges", dribble);
        dribble.path = "raw:/h/dribble/x.bin";
        dribble.raw_now = Raw::Dribble;
        row("10 bytes, then silence, in a stream", dribble);

        Hostile no_validator{"/f/h_novalid/x.bin", Before::FailedRun, dropping, other_million};
        no_validator.size = million.size;
        no_validator.version = 8;
        no_validator.notice = "the file on the server is not the one saved; starting over";
        row("no validator, other bytes of the same size", no_validator);
        Hostile tail = no_validator;
        tail.path = "/f/h_tail/x.bin";
        tail.earlier.other_from = 900000; // what the earlier run saved ends in other bytes
        tail.now = million;
        tail.version = 7;
        row("no validator, other bytes only near the end", tail);
        Hostile same{"/f/h_same/x.bin", Before::FailedRun, dropping, million};
        same.size = million.size;
        same.sent = Sent::Continued;
        same.notice = "!starting over";
        row("no validator, the same bytes", same);
        Hostile weak = no_validator;
        weak.path = "/f/h_weak/x.bin";
        weak.earlier.etag = weak.now.etag = "W/\"v1\"";
        row("a weak ETag, other bytes of the same size", weak);
        Hostile ignored{"/f/h_ignored/x.bin", Before::FailedRun, dropping, million};
        ignored.earlier.etag = ignored.now.etag = "\"v1\"";
        ignored.now.ignore_ranges = true;
        ignored.size = million.size;
        ignored.notice = "!changed";
        ignored.never_resuming = true;
        row("ranges ignored when resuming", ignored);

        Hostile folder{"/f/h_folder/x.bin", Before::FolderAtTarget};
        folder.action = OverwriteAction::Overwrite;
        folder.error = "/x.bin is a folder; the download cannot replace it";
        folder.sent = Sent::Nothing;
        row("overwrite onto a folder", folder);
        Hostile gone{"/f/h_gone/x.bin", Before::FolderRemoved};
        gone.now.size = 4 * 1024 * 1024;
        gone.now.delay_ms = 100;
        gone.error = "is gone";
        gone.within_ms = 15000;
        row("the folder removed while downloading", gone);
    }
    void hostile_servers_and_folders() {
        QFETCH(Hostile, c);
        const bool bare = c.path.startsWith("raw:");
        const std::string path = (bare ? c.path.mid(4) : c.path).toStdString();
        const std::string name = path.rfind("/f/", 0) == 0 || path.rfind("/h/", 0) == 0
                                     ? path.substr(3, path.find('/', 3) - 3)
                                     : std::string();
        const std::string url = bare ? hostile->url(path) : fx->url(path);
        const auto serve = [&](const Fault& f, Raw mode) {
            if (bare) {
                std::lock_guard lock(hostile_mutex);
                hostile_modes[name] = mode;
                hostile_sent[name] = 0;
            } else if (!name.empty()) {
                fx->fault(name, f);
                fx->reset_sent(path);
            }
        };
        const auto sent = [&] {
            std::lock_guard lock(hostile_mutex);
            return bare ? hostile_sent[name] : fx->sent(path);
        };
        QTemporaryDir top;
        const QString folder = top.filePath("downloads"), outside = top.filePath("outside.txt");
        QVERIFY(QDir().mkpath(folder));
        QFile keep(outside);
        QVERIFY(keep.open(QIODevice::WriteOnly) && keep.write("keep me") == 7);
        keep.close();
        const QString working = folder + "/x.bin.qlrpart";
        const auto failed_run = [&](const std::string& earlier_url) {
            const Run first = fetch(earlier_url, folder, 4, OverwriteAction::Ask, quick(1));
            QVERIFY2(!first.error.isEmpty(), "the earlier run did not fail");
            QCOMPARE(leftovers(folder), (QStringList{"x.bin.qlrpart", "x.bin.qlrstate"}));
        };
        QByteArray others_bytes;
        const std::string other_path = "/f/h_other/x.bin";
        switch (c.before) {
        case Before::Nothing:
        case Before::FolderRemoved:
            break;
        case Before::FailedRun:
        case Before::LinkForSavedWorkingFile:
            serve(c.earlier, c.raw_earlier);
            failed_run(url);
            if (c.before == Before::LinkForSavedWorkingFile) {
                QVERIFY(QFile::remove(working));
                QVERIFY(QFile::link(outside, working));
            }
            break;
        case Before::LinkAtWorkingFile:
            QVERIFY(QFile::link(outside, working));
            break;
        case Before::OtherUrlUnfinished:
            fx->fault("h_other", c.earlier);
            failed_run(fx->url(other_path));
            others_bytes = read_all(folder + "/x.bin.qlrpart");
            break;
        case Before::FolderAtTarget:
            QVERIFY(QDir().mkpath(folder + "/x.bin"));
            break;
        }
        serve(c.now, c.raw_now);

        TransferOptions options = quick(c.tries);
        QElapsedTimer clock;
        clock.start();
        if (c.within_ms > 0)
            options.is_cancelled = [&] { return clock.elapsed() > c.within_ms; };
        auto running =
            std::async(std::launch::async, [&] { return fetch(url, folder, 4, c.action, options); });
        if (c.before == Before::FolderRemoved) {
            QTRY_VERIFY_WITH_TIMEOUT(sent() > 0, 10000);
            QVERIFY(QDir(folder).removeRecursively());
        }
        const Run run = running.get();
        if (!c.error.isEmpty()) {
            QVERIFY2(run.error.contains(c.error), qPrintable(run.error));
            if (c.before != Before::FolderRemoved && c.before != Before::FolderAtTarget)
                QVERIFY(!QFile::exists(folder + "/" + c.name));
        } else {
            QCOMPARE(run.error, QString());
            QCOMPARE(QString::fromStdString(run.result.filename), c.name);
            const QByteArray got = read_all(folder + "/" + c.name);
            QCOMPARE(
                QCryptographicHash::hash(got, QCryptographicHash::Sha256).toHex(),
                QCryptographicHash::hash(expected(c.size, c.version), QCryptographicHash::Sha256).toHex());
            QVERIFY(!QFileInfo(folder + "/" + c.name).isSymLink());
        }
        // Whatever was planted is where it was, and what it points to is untouched.
        QCOMPARE(read_all(outside), QByteArray("keep me"));
        if (c.before == Before::LinkAtWorkingFile || c.before == Before::LinkForSavedWorkingFile)
            QVERIFY(QFileInfo(working).isSymLink());
        if (c.within_ms > 0)
            QVERIFY2(clock.elapsed() < c.within_ms, "it did not give up in time");
        if (c.sent == Sent::Nothing)
            QCOMPARE(sent(), 0);
        if (c.sent == Sent::Continued) {
            QVERIFY(run.result.resumed_from > 0);
            const qint64 most = static_cast<qint64>(c.size) - run.result.resumed_from + 3 * 65536;
            QVERIFY2(sent() <= most, qPrintable(QString("%1 of at most %2").arg(sent()).arg(most)));
        }
        if (c.notice.startsWith('!')) {
            for (const QString& line : run.notices)
                QVERIFY2(!line.contains(c.notice.mid(1)), qPrintable(line));
        } else if (!c.notice.isEmpty()) {
            QVERIFY2(run.notices.contains(c.notice), qPrintable(run.notices.join(" | ")));
        }
        if (c.never_resuming)
            QCOMPARE(run.resumed, -1);
        if (c.before == Before::OtherUrlUnfinished) {
            // The other download's bytes are as it left them, and it goes on from them.
            QCOMPARE(read_all(folder + "/x.bin.qlrpart"), others_bytes);
            Fault healed = c.earlier;
            healed.drop_after = -1;
            fx->fault("h_other", healed);
            const Run again = fetch(fx->url(other_path), folder, 4);
            QCOMPARE(again.error, QString());
            QVERIFY(again.result.resumed_from > 0);
            QCOMPARE(read_all(folder + "/x.bin"), expected(healed.size, healed.version));
        }
    }

    // What an unfinished download left that cannot be continued (an earlier version's record, or
    // one whose working file is no longer the file it was saved for, as after a copy to another
    // disk) neither keeps the name nor stays behind: the download starts over in place, and a
    // delete by URL removes it.
    void leftovers_that_cannot_be_continued_data() {
        QTest::addColumn<bool>("earlier_version");
        QTest::newRow("an earlier version's record") << true;
        QTest::newRow("bound to another file") << false;
    }
    void leftovers_that_cannot_be_continued() {
        QFETCH(bool, earlier_version);
        Fault f;
        f.size = 1000000;
        f.drop_after = 200000;
        const std::string name = earlier_version ? "left_v1" : "left_moved";
        fx->fault(name, f);
        const std::string url = fx->url("/f/" + name + "/x.bin");
        QTemporaryDir dir;
        const QString state_file = dir.filePath("x.bin.qlrstate");
        const auto leave = [&] {
            QVERIFY(!fetch(url, dir.path(), 4, OverwriteAction::Ask, quick(1)).error.isEmpty());
            auto state = nlohmann::ordered_json::parse(read_all(state_file).toStdString());
            if (earlier_version) {
                state["version"] = 1;
                state.erase("file_id");
                state["replace"] = false;
            } else {
                state["file_id"] = "1:1";
            }
            QFile::remove(state_file);
            QVERIFY(fileio::write_private_file(fileio::to_path(state_file.toStdString()), state.dump()) ==
                    std::error_code());
        };
        leave();
        QCOMPARE(remove_unfinished(url, dir.path().toStdString()), 1);
        QCOMPARE(leftovers(dir.path()), QStringList());
        leave();
        f.drop_after = -1;
        fx->fault(name, f);
        const Run run = fetch(url, dir.path(), 4);
        QCOMPARE(run.error, QString());
        QCOMPARE(QString::fromStdString(run.result.filename), QString("x.bin"));
        QCOMPARE(run.result.resumed_from, 0);
        QCOMPARE(read_all(dir.filePath("x.bin")), expected(f.size));
        QCOMPARE(leftovers(dir.path()), QStringList());
    }

    // Progress reaches the disk soon after the first bytes, long before a whole save interval, so a
    // kill right after the start costs little.
    void progress_saved_soon_after_the_start() {
        Fault f;
        f.size = 1000000;
        f.stall_after = 100000; // then nothing more for as long as the test looks
        fx->fault("soon", f);
        QTemporaryDir dir;
        TransferOptions options = quick();
        options.range_timeout_s = 20;
        options.save_interval_ms = 10000;
        std::atomic<bool> cancel{false};
        options.is_cancelled = [&] { return cancel.load(); };
        DownloadRequest request;
        request.url = fx->url("/f/soon/s.bin");
        request.folder = dir.path().toStdString();
        request.connections = 2;
        auto running = std::async(std::launch::async, [&] {
            try {
                start_download(request, {}, options);
            } catch (const std::exception&) {
            }
        });
        const auto saved = [&] {
            const auto state =
                SavedProgress::from_json(read_all(dir.filePath("s.bin.qlrstate")).toStdString());
            return state ? state->done() : 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(saved() == 200000, 3000);
        cancel = true;
        running.get();
    }

    void cancel_is_prompt_while_stalled() {
        QTemporaryDir dir;
        TransferOptions options; // the real 20 s stall time-out
        std::atomic<bool> cancel{false};
        options.is_cancelled = [&] { return cancel.load(); };
        QElapsedTimer clock;
        clock.start();
        auto run = std::async(std::launch::async, [&] {
            DownloadRequest request;
            request.url = fx->url("/stallpartlate");
            request.folder = dir.path().toStdString();
            request.connections = 2;
            try {
                start_download(request, {}, options);
            } catch (const TransferCancelled&) {
                return QString("cancelled");
            } catch (const std::exception& e) {
                return QString(e.what());
            }
            return QString("done");
        });
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(dir.filePath("stallpartlate.qlrstate")).exists(), 5000);
        QTest::qWait(300);
        cancel = true;
        QCOMPARE(run.get(), QString("cancelled"));
        QVERIFY2(clock.elapsed() < 5000, "a cancel waited for the stall time-out");
        // Progress stays saved for the next run.
        QCOMPARE(leftovers(dir.path()), (QStringList{"stallpartlate.qlrpart", "stallpartlate.qlrstate"}));
    }
};

QTEST_GUILESS_MAIN(TestDownloadEngine)
#include "test_download_engine.moc"
