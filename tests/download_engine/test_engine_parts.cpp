// The engine's pure parts, without a server: the failure classifier and the retries, the back-off,
// the English failure texts, the rate limiter on a clock of its own, the connection scheduler, the
// range map with its splits, the saved record (and what a folder of them holds) and the rate parser.
#include "download_engine/connection_scheduler.h"
#include "download_engine/download_engine.h"
#include "download_engine/failure.h"
#include "download_engine/file_io.h"
#include "download_engine/range_map.h"
#include "download_engine/rate_limiter.h"
#include "download_engine/retries.h"
#include "download_engine/saved_progress.h"
#include "support/test_clocks.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace download_engine;
using E = qlr_http::ErrorKind;

Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(FailureKind)
Q_DECLARE_METATYPE(qlr_http::ErrorKind)
Q_DECLARE_METATYPE(Failure)

namespace {

constexpr qint64 MiB = 1 << 20;

// Writes the map as space-separated "begin-end+done@owner" items, so one string compare covers
// bounds, progress and ownership. The end is exclusive and an owner of -1 means that no connection
// holds the piece: "0-200+0@-1" is bytes 0 to 199, none done, free. Unlike to_text, it shows
// owners and leaves out the total size.
QString pieces(const RangeMap& map) {
    QStringList out;
    for (const auto& p : map.pieces())
        out << QString("%1-%2+%3@%4").arg(p.begin).arg(p.end).arg(p.done).arg(p.owner);
    return out.join(' ');
}

// Connections that fetch at fixed rates, each on its own piece, ticked every quarter second.
struct Simulated {
    RangeMap map;
    ConnectionScheduler scheduler;
    Clock::time_point t = std::chrono::steady_clock::now();
    std::vector<int> retired;

    Simulated(std::int64_t size, int connections, ConnectionScheduler::Options options = {})
        : map(size, connections), scheduler(map, connections, options) {
        scheduler.tick(t);
        for (int c = 0; c < connections; ++c)
            QVERIFY(scheduler.next_work(c, false));
    }
    // Runs `seconds` with connection c receiving rates[c] bytes a second (0: idle).
    void run(double seconds, const std::vector<double>& rates) {
        for (int c = 0; c < int(rates.size()); ++c)
            if (rates[c] > 0)
                scheduler.receiving(c, t);
        for (double done = 0; done < seconds; done += 0.25) {
            t += ConnectionScheduler::TICK;
            for (int c = 0; c < int(rates.size()); ++c)
                if (const auto own = map.owned_by(c); own && rates[c] > 0)
                    scheduler.counted(c, map.accept(*own, std::int64_t(rates[c] / 4)));
            for (int c : scheduler.tick(t))
                retired.push_back(c);
        }
    }
};

} // namespace

class TestEngineParts : public QObject {
    Q_OBJECT
private slots:
    void classify_data() {
        QTest::addColumn<qlr_http::ErrorKind>("error");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("flags"); // short, others, first, https, proxy, proxy-login
        QTest::addColumn<Action>("action");
        QTest::addColumn<FailureKind>("kind");
        using K = FailureKind;
        const auto row = [](const char* name, E error, int status, const char* flags, Action a, K k) {
            QTest::newRow(name) << error << status << QString(flags) << a << k;
        };
        row("connection dropped", E::ConnectionLost, 206, "", Action::Retry, K::ConnectionLost);
        row("stall", E::TimedOut, 206, "", Action::Retry, K::TimedOut);
        row("time-out", E::TimedOut, 0, "", Action::Retry, K::TimedOut);
        row("refused", E::ConnectFailed, 0, "", Action::Retry, K::ConnectFailed);
        row("no such host", E::HostNotFound, 0, "", Action::Retry, K::HostNotFound);
        row("no such host at first", E::HostNotFound, 0, "first", Action::Fail, K::HostNotFound);
        row("refused at first", E::ConnectFailed, 0, "first", Action::Fail, K::ConnectFailed);
        row("dropped at first", E::ConnectionLost, 0, "first", Action::Retry, K::ConnectionLost);
        row("503 at first", E::None, 503, "first", Action::Retry, K::HttpStatus);
        row("short body", E::None, 206, "short", Action::Retry, K::ConnectionLost);
        row("408", E::None, 408, "", Action::Retry, K::HttpStatus);
        row("500", E::None, 500, "", Action::Retry, K::HttpStatus);
        row("502", E::None, 502, "others", Action::Retry, K::HttpStatus);
        row("503 alone", E::None, 503, "", Action::Retry, K::HttpStatus);
        row("503 while others run", E::None, 503, "others", Action::FewerConnections, K::HttpStatus);
        row("429 alone", E::None, 429, "", Action::Retry, K::HttpStatus);
        row("429 while others run", E::None, 429, "others", Action::FewerConnections, K::HttpStatus);
        row("401", E::None, 401, "", Action::Fail, K::HttpStatus);
        row("403", E::None, 403, "others", Action::Fail, K::HttpStatus);
        row("404", E::None, 404, "", Action::Fail, K::HttpStatus);
        row("410", E::None, 410, "", Action::Fail, K::HttpStatus);
        row("416", E::None, 416, "", Action::Fail, K::HttpStatus);
        row("bad URL", E::BadUrl, 0, "", Action::Fail, K::BadUrl);
        row("protocol refused", E::ProtocolRefused, 0, "", Action::Fail, K::BadUrl);
        row("https redirected elsewhere", E::ProtocolRefused, 0, "https", Action::Fail, K::InsecureRedirect);
        row("certificate", E::CertificateRefused, 0, "", Action::Fail, K::Tls);
        row("secure connection cut", E::TlsFailed, 0, "", Action::Retry, K::Tls);
        row("too many redirects", E::TooManyRedirects, 302, "", Action::Fail, K::Other);
        row("unknown", E::Other, 0, "", Action::Retry, K::Other);
        row("proxy login", E::ConnectFailed, 407, "proxy proxy-login", Action::Fail, K::ProxyLogin);
        row("proxy not reached at first", E::ConnectFailed, 0, "proxy first", Action::Fail, K::ProxyFailed);
        row("proxy not reached later", E::ConnectFailed, 0, "proxy", Action::Retry, K::ProxyFailed);
    }
    void classify() {
        QFETCH(qlr_http::ErrorKind, error);
        QFETCH(int, status);
        QFETCH(QString, flags);
        QFETCH(Action, action);
        QFETCH(FailureKind, kind);
        const QStringList f = flags.split(' ', Qt::SkipEmptyParts);
        Attempt a;
        a.error = error;
        a.status = status;
        a.short_body = f.contains("short");
        a.others_running = f.contains("others");
        a.first_contact = f.contains("first");
        a.https_only = f.contains("https");
        a.proxy_failed = f.contains("proxy");
        a.proxy_login = f.contains("proxy-login");
        const Classified c = download_engine::classify(a);
        QCOMPARE(c.action, action);
        QCOMPARE(c.kind, kind);
    }

    // The tries of one sequence: what each failed try leads to, with 3 tries. A try is
    // "retry", "fewer", "fail" (its classification), "progress" (a failed try that moved 64 KiB)
    // or "ok"; the row lists what each leads to: a back-off in seconds, "fewer" or "fail".
    void retries_data() {
        QTest::addColumn<QStringList>("tries");
        QTest::addColumn<QStringList>("next");
        QTest::newRow("three tries, then fail")
            << QStringList{"retry", "retry", "retry"} << QStringList{"1", "2", "fail"};
        QTest::newRow("a final failure at once") << QStringList{"fail"} << QStringList{"fail"};
        QTest::newRow("fewer connections uses no try")
            << QStringList{"retry", "fewer", "fewer", "retry", "retry"}
            << QStringList{"1", "fewer", "fewer", "2", "fail"};
        QTest::newRow("real progress earns the tries back")
            << QStringList{"retry", "retry", "progress", "retry", "retry"}
            << QStringList{"1", "2", "1", "2", "fail"};
        QTest::newRow("a success earns them back")
            << QStringList{"retry", "retry", "ok", "retry", "retry"} << QStringList{"1", "2", "", "1", "2"};
    }
    void retries() {
        QFETCH(QStringList, tries);
        QFETCH(QStringList, next);
        Retries retries(3);
        retries.restart(-1);
        QStringList got;
        for (const QString& t : tries) {
            if (t == "ok") {
                retries.succeeded();
                got << "";
                continue;
            }
            if (t == "progress")
                retries.moved(ProgressGate::REAL_BYTES, std::chrono::milliseconds(10), -1);
            const Action a = t == "fail"    ? Action::Fail
                             : t == "fewer" ? Action::FewerConnections
                                            : Action::Retry;
            const Retries::Next n = retries.after({a, FailureKind::Other}, -1);
            got << (n.action == Action::Fail               ? QString("fail")
                    : n.action == Action::FewerConnections ? QString("fewer")
                                                           : QString::number(n.wait.count() / 1000));
        }
        QCOMPARE(got, next);
    }

    // The wait doubles from one second, 1000 * 2^(tries - 1), so the fifth try gives 16000 ms. The
    // ninth would give 256000 and is cut to 30000. A retry_after of -1 means the server named no
    // wait; 0 is a real answer and means no wait at all, so the two must not be mixed up.
    void backoff_data() {
        QTest::addColumn<int>("tries");
        QTest::addColumn<qint64>("retry_after");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("first") << 1 << qint64(-1) << qint64(1000);
        QTest::newRow("second") << 2 << qint64(-1) << qint64(2000);
        QTest::newRow("fifth") << 5 << qint64(-1) << qint64(16000);
        QTest::newRow("capped at 30 s") << 9 << qint64(-1) << qint64(30000);
        QTest::newRow("Retry-After wins") << 1 << qint64(7000) << qint64(7000);
        QTest::newRow("Retry-After of none") << 3 << qint64(0) << qint64(0);
    }
    void backoff() {
        QFETCH(int, tries);
        QFETCH(qint64, retry_after);
        QFETCH(qint64, expected);
        QCOMPARE(backoff_ms(tries, retry_after), expected);
    }

    // A server's Retry-After (as libcurl read it, in seconds; -1 none) as the wait it asks for.
    void retry_after_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("seconds") << qint64(5) << qint64(5000);
        QTest::newRow("sixty") << qint64(60) << qint64(60000);
        QTest::newRow("too long") << qint64(61) << qint64(-1);
        QTest::newRow("huge") << qint64(99999999999) << qint64(-1);
        QTest::newRow("none") << qint64(-1) << qint64(-1);
    }
    void retry_after() {
        QFETCH(qint64, seconds);
        QFETCH(qint64, expected);
        QCOMPARE(retry_after_ms(seconds), expected);
    }
    // Which tries earn the count back: a few bytes a try never do, however many tries there are.
    // Each try is "bytes/ms" of data flowing; the row gives the try after which the count starts
    // again, or -1 for none.
    void progress_gate_data() {
        QTest::addColumn<qint64>("left");
        QTest::addColumn<QStringList>("tries");
        QTest::addColumn<int>("resets_after");
        QTest::newRow("10 bytes a try")
            << qint64(125000) << QStringList{"10/5", "10/5", "10/5", "10/5", "10/5"} << -1;
        QTest::newRow("64 KiB at once") << qint64(-1) << QStringList{"65536/50"} << 0;
        QTest::newRow("64 KiB over several tries")
            << qint64(-1) << QStringList{"30000/5", "30000/5", "6000/5"} << 2;
        QTest::newRow("a quarter of a small range") << qint64(37500) << QStringList{"5000/5", "5000/5"} << 1;
        QTest::newRow("a second of flow") << qint64(-1) << QStringList{"100/600", "100/500"} << 1;
        QTest::newRow("silence is no flow") << qint64(-1) << QStringList{"0/5000", "10/10"} << -1;
    }
    void progress_gate() {
        QFETCH(qint64, left);
        QFETCH(QStringList, tries);
        QFETCH(int, resets_after);
        ProgressGate gate;
        gate.restart(left);
        int reset = -1;
        for (int i = 0; i < tries.size() && reset < 0; ++i) {
            const qint64 bytes = tries[i].section('/', 0, 0).toLongLong();
            left = left < 0 ? -1 : left - bytes;
            if (gate.add(bytes, std::chrono::milliseconds(tries[i].section('/', 1).toLongLong()), left))
                reset = i;
        }
        QCOMPARE(reset, resets_after);
    }

    // Units are powers of 1024: 500K is 500 * 1024 = 512000 and 1.5M is 1.5 * 1048576 = 1572864. A
    // bare number is bytes per second. Zero is a valid rate and means no limit to the limiter, so
    // bad text has to come back as -1 and not as 0.
    void parse_rate_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("K") << "500K" << qint64(512000);
        QTest::newRow("M") << "2M" << qint64(2097152);
        QTest::newRow("lower case") << "2m" << qint64(2097152);
        QTest::newRow("fraction") << "1.5M" << qint64(1572864);
        QTest::newRow("bytes") << "800" << qint64(800);
        QTest::newRow("none") << "0" << qint64(0);
        QTest::newRow("words") << "fast" << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
        QTest::newRow("unit alone") << "K" << qint64(-1);
        QTest::newRow("two dots") << "1.2.3M" << qint64(-1);
        QTest::newRow("negative") << "-5K" << qint64(-1);
    }
    void parse_rate() {
        QFETCH(QString, text);
        QFETCH(qint64, expected);
        // Qualified for the same reason as classify: the slot's own name hides the function.
        QCOMPARE(download_engine::parse_rate(text.toStdString()), expected);
    }

    // A limit hands out blocks of about 1/20 s, so that no second gets much more than its share.
    void limiter_blocks() {
        RateLimiter limiter;
        QCOMPARE(limiter.block_size(524288), std::size_t(524288));
        limiter.set_rate(2 * 1048576);
        // 2097152 / 20 is 104857.6, rounded down. At 1000 bytes a second the same sum gives 50,
        // which is raised to a floor of 1024 so that reads do not become tiny.
        QCOMPARE(limiter.block_size(524288), std::size_t(104857));
        limiter.set_rate(1000);
        QCOMPARE(limiter.block_size(524288), std::size_t(1024));
        limiter.set_rate(0);
        QVERIFY(limiter.acquire(1 << 30)); // no limit: no wait
        limiter.set_rate(1000);
        std::atomic<bool> stop{true};
        // At 1000 bytes a second, 1 MiB would take over 17 minutes. The stop flag is already set,
        // so acquire must give up and return false instead of sleeping that out.
        QVERIFY(!limiter.acquire(1 << 20, [&] { return stop.load(); })); // a stop ends the wait
    }

    // How long a limit makes its takers wait, on a clock that only moves by the waits: steps are
    // "rate:N" (bytes a second), "idle:MS" (time passing with nobody taking) and "take:N".
    void limiter_pacing_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("waited_ms");
        QTest::newRow("half a second's worth") << QStringList{"rate:1000", "take:500"} << 500;
        QTest::newRow("three takes in a row")
            << QStringList{"rate:1000", "take:500", "take:500", "take:500"} << 1500;
        QTest::newRow("one big take is paid off whole") << QStringList{"rate:1000", "take:3000"} << 3000;
        QTest::newRow("credit builds up to a tenth of a second")
            << QStringList{"rate:1000", "take:1", "idle:5000", "take:600"} << 501;
        QTest::newRow("no limit, no wait") << QStringList{"rate:0", "take:1000000000"} << 0;
        QTest::newRow("a changed rate starts with no debt")
            << QStringList{"rate:1000", "take:500", "rate:2000", "take:1000"} << 1000;
    }
    void limiter_pacing() {
        QFETCH(QStringList, steps);
        QFETCH(int, waited_ms);
        ManualClock clock;
        RateLimiter limiter(0, &clock);
        for (const QString& step : steps) {
            const qint64 n = step.section(':', 1).toLongLong();
            if (step.startsWith("rate:"))
                limiter.set_rate(n);
            else if (step.startsWith("idle:"))
                clock.advance(std::chrono::milliseconds(n));
            else
                QVERIFY(limiter.acquire(n));
        }
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock.waited()).count();
        QVERIFY2(std::abs(waited - waited_ms) <= 1, qPrintable(QString::number(waited)));
    }

    // The English text of each kind from its details: what qlr-get prints and the row's tooltip
    // shows.
    void failure_texts_data() {
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("text");
        using K = FailureKind;
        QTest::newRow("status") << Failure{.kind = K::HttpStatus, .http_status = 410}
                                << "The requested URL returned error: 410";
        QTest::newRow("status on a part") << Failure{.kind = K::HttpStatus, .http_status = 500, .piece = 3}
                                          << "Network error on part 3: The requested URL returned error: 500";
        QTest::newRow("libcurl's words on a part")
            << Failure{.kind = K::ConnectionLost,
                       .piece = 2,
                       .detail = "Recv failure: Connection reset by peer"}
            << "Network error on part 2: Recv failure: Connection reset by peer";
        QTest::newRow("a body cut short of its size")
            << Failure{.kind = K::ConnectionLost, .received = 1000, .expected = 5000}
            << "The server sent 1000 of 5000 bytes";
        QTest::newRow("a part closed early")
            << Failure{.kind = K::ConnectionLost, .piece = 0}
            << "Network error on part 0: the connection closed before the body "
               "was complete";
        QTest::newRow("space known before the transfer")
            << Failure{.kind = K::DiskFull,
                       .needed = 13107200,
                       .free = 3407872,
                       .step = FileStep::Reserve,
                       .path = "a.zip"}
            << "Not enough disk space for a.zip: 12.50 MB needed, 3.25 MB free";
        QTest::newRow("disk filled while writing a part")
            << Failure{.kind = K::DiskFull, .piece = 1, .detail = "No space left on device"}
            << "Disk write error on part 1: No space left on device";
        QTest::newRow("disk filled while writing a stream")
            << Failure{.kind = K::DiskFull, .detail = "No space left on device"} << "No space left on device";
        QTest::newRow("working file not made") << Failure{.kind = K::WriteFailed,
                                                          .step = FileStep::Create,
                                                          .path = "/d/x.qlrpart",
                                                          .detail = "Permission denied"}
                                               << "Cannot write /d/x.qlrpart: Permission denied";
        QTest::newRow("a folder at the target")
            << Failure{.kind = K::WriteFailed, .step = FileStep::FolderAtTarget, .path = "/d/x.bin"}
            << "/d/x.bin is a folder; the download cannot replace it";
        QTest::newRow("folder gone") << Failure{.kind = K::WriteFailed,
                                                .step = FileStep::FolderGone,
                                                .path = "/d",
                                                .detail = "No such file or directory"}
                                     << "The download folder /d is gone: No such file or directory";
        QTest::newRow("working file replaced")
            << Failure{.kind = K::WriteFailed, .step = FileStep::Replaced, .path = "/d/x.qlrpart"}
            << "/d/x.qlrpart was replaced during the download";
        QTest::newRow("not moved into place")
            << Failure{.kind = K::WriteFailed, .step = FileStep::Move, .path = "/d/x", .detail = "Busy"}
            << "Cannot move the download to /d/x: Busy";
        QTest::newRow("proxy wants a login")
            << Failure{.kind = K::ProxyLogin, .host = "proxy.example.org"}
            << "The proxy proxy.example.org asks for a user name and password";
        QTest::newRow("proxy refused the login")
            << Failure{.kind = K::ProxyLogin, .host = "proxy.example.org", .login_given = true}
            << "The proxy proxy.example.org refused the user name or password";
        QTest::newRow("proxy refused the tunnel")
            << Failure{.kind = K::ProxyFailed, .http_status = 403, .host = "p"}
            << "Proxy p: The requested URL returned error: 403";
        QTest::newRow("insecure redirect")
            << Failure{.kind = K::InsecureRedirect}
            << "Refused a redirect from a secure (https) address to an insecure one";
        QTest::newRow("bad length") << Failure{.kind = K::BadLength, .detail = "12x"}
                                    << "Invalid Content-Length: '12x'";
        QTest::newRow("part for the whole")
            << Failure{.kind = K::RangeRefused, .detail = "bytes 400-799/800"}
            << "The server sent a part of the file (bytes 400-799/800) when asked for all of it";
        QTest::newRow("cancelled") << Failure{.kind = K::Cancelled, .path = "/d/x"}
                                   << "Download cancelled by user.";
        QTest::newRow("host named by libcurl") << Failure{.kind = K::HostNotFound,
                                                          .host = "no.such.invalid",
                                                          .detail = "Could not resolve host: no.such.invalid"}
                                               << "Could not resolve host: no.such.invalid";
        QTest::newRow("other without words") << Failure{} << "the request failed";
    }
    void failure_texts() {
        QFETCH(Failure, failure);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(failure_text(failure)), text);
        QCOMPARE(QString::fromUtf8(TransferError(failure).what()), text);
    }

    // Which connection gives its range up for being slow: rates in MiB/s of the connections on a
    // 512 MiB file over `seconds`; a connection below a quarter of the others' median for 5 s goes.
    void slow_connections_data() {
        QTest::addColumn<QList<double>>("rates");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QList<int>>("retired");
        QTest::newRow("a slow one goes after 5 s") << QList<double>{4, 4, 0.5} << 7.0 << QList<int>{2};
        QTest::newRow("not before") << QList<double>{4, 4, 0.5} << 5.0 << QList<int>{};
        QTest::newRow("slower, but within a quarter") << QList<double>{4, 4, 1.5} << 10.0 << QList<int>{};
        QTest::newRow("two slow ones") << QList<double>{8, 8, 8, 1, 1} << 7.0 << QList<int>{3, 4};
        QTest::newRow("alone it is never slow") << QList<double>{0.5} << 10.0 << QList<int>{};
        QTest::newRow("the others idle") << QList<double>{0.5, 0, 0} << 10.0 << QList<int>{};
    }
    void slow_connections() {
        QFETCH(QList<double>, rates);
        QFETCH(double, seconds);
        QFETCH(QList<int>, retired);
        Simulated sim(512 * MiB, int(rates.size()));
        std::vector<double> bytes;
        for (double r : rates)
            bytes.push_back(r * double(MiB));
        sim.run(seconds, bytes);
        QCOMPARE(QList<int>(sim.retired.begin(), sim.retired.end()), retired);
        for (int c : retired) {
            QVERIFY(sim.scheduler.retired(c));
            QVERIFY(!sim.map.owned_by(c)); // its rest waits for another connection
        }
        // The speeds the details show: one for each connection receiving, the same as its own.
        const auto receiving = std::count_if(rates.begin(), rates.end(), [](double r) { return r > 0; });
        QCOMPARE(qsizetype(sim.scheduler.receiving_speeds().size()), qsizetype(receiving));
        for (int c = 0; c < int(rates.size()); ++c)
            if (rates[c] > 0)
                QVERIFY(std::count(sim.scheduler.receiving_speeds().begin(),
                                   sim.scheduler.receiving_speeds().end(), sim.scheduler.speed(c)) > 0);
    }

    // A slow connection keeps a range smaller than a piece worth moving.
    void slow_with_little_left_keeps_its_range() {
        ConnectionScheduler::Options options;
        options.min_piece = 8 * MiB;
        Simulated sim(24 * MiB, 3, options);
        sim.run(7, {1.0 * MiB, 1.0 * MiB, 0.1 * MiB});
        QVERIFY(sim.retired.empty());
    }

    // What a free connection takes: its own rest, a free piece (its own of the split first), or
    // half of the largest range whose owner needs a second or more for it; nothing while failing.
    // Connection 0 owns the one 16 MiB piece, fetched at `owner_rate` MiB/s for a second.
    void next_work_data() {
        QTest::addColumn<double>("owner_rate");
        QTest::addColumn<qint64>("left"); // what connection 0 has still to fetch, bytes
        QTest::addColumn<bool>("failing");
        QTest::addColumn<qint64>("expected"); // the first byte connection 1 gets; -1: none
        QTest::newRow("half of a long range") << 1.0 << 8 * MiB << false << 12 * MiB;
        QTest::newRow("not of a range done within a second") << 1.0 << MiB / 2 << false << qint64(-1);
        QTest::newRow("smaller pieces near the end") << 1.0 << 3 * MiB / 2 << false << 15 * MiB + MiB / 4;
        QTest::newRow("not while its owner's speed is unknown") << 0.0 << 8 * MiB << false << qint64(-1);
        QTest::newRow("nothing new while failing") << 1.0 << 8 * MiB << true << qint64(-1);
    }
    void next_work() {
        QFETCH(double, owner_rate);
        QFETCH(qint64, left);
        QFETCH(bool, failing);
        QFETCH(qint64, expected);
        RangeMap map(16 * MiB, 1);
        ConnectionScheduler scheduler(map, 2, {});
        auto t = std::chrono::steady_clock::now();
        scheduler.tick(t);
        const auto own = scheduler.next_work(0, false);
        QVERIFY(own && own->first == 0);
        scheduler.receiving(0, t);
        QCOMPARE(map.accept(own->index, 16 * MiB - left), 16 * MiB - left);
        scheduler.counted(0, std::int64_t(owner_rate * MiB));
        t += std::chrono::seconds(1);
        scheduler.tick(t);
        const auto work = scheduler.next_work(1, failing);
        QCOMPARE(work ? work->first : qint64(-1), expected);
        // Its own rest comes first for the owner, wherever its end has moved to.
        const auto again = scheduler.next_work(0, failing);
        QVERIFY(again);
        QCOMPARE(again->first, 16 * MiB - left);
        QCOMPARE(again->end, expected >= 0 ? expected : 16 * MiB);
    }

    void first_work_is_its_own_piece() {
        RangeMap map(800, 4);
        ConnectionScheduler scheduler(map, 4, {});
        const auto w = scheduler.next_work(2, false);
        QVERIFY(w);
        QCOMPARE(w->first, 400);
        QCOMPARE(w->end, 600);
    }

    // Pieces get size / parts bytes each and the last takes the remainder: 803 in two parts gives
    // 401 and 402. There are never more pieces than bytes, so 2 bytes in 8 parts make two pieces.
    // An empty file still has one piece, of length zero.
    void initial_split_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("parts");
        QTest::addColumn<QString>("expected");
        QTest::newRow("even") << qint64(800) << 4 << "0-200+0@-1 200-400+0@-1 400-600+0@-1 600-800+0@-1";
        QTest::newRow("rest to the last") << qint64(803) << 2 << "0-401+0@-1 401-803+0@-1";
        QTest::newRow("fewer bytes than parts") << qint64(2) << 8 << "0-1+0@-1 1-2+0@-1";
        QTest::newRow("empty") << qint64(0) << 8 << "0-0+0@-1";
    }
    void initial_split() {
        QFETCH(qint64, size);
        QFETCH(int, parts);
        QFETCH(QString, expected);
        QCOMPARE(pieces(RangeMap(size, parts)), expected);
    }

    // A connection that finishes takes the second half of the largest range still being fetched;
    // the other stops at the new end; every split is in the map, so the saved form keeps it.
    void stealing() {
        const std::int64_t MiB = 1 << 20;
        RangeMap map(8 * MiB, 2);
        const auto a = map.take_free(0);
        const auto b = map.take_free(1);
        // Both pieces now have owners, so a third connection finds nothing free and gets no value.
        QVERIFY(a && b && !map.take_free(2));
        QCOMPARE(map.accept(a->index, 4 * MiB), 4 * MiB); // connection 0 is done
        QCOMPARE(map.accept(b->index, MiB), MiB);         // connection 1 has 3 MiB to go
        QVERIFY(map.piece_done(a->index));
        // The connection lets go of its finished piece before it asks for a new one.
        map.release(0);
        const auto stolen = map.steal(0, MiB);
        QVERIFY(stolen);
        // 3 MiB left of [5 MiB, 8 MiB): the thief starts half way, on a 64 KiB boundary.
        QCOMPARE(stolen->first, 6 * MiB + MiB / 2);
        QCOMPARE(stolen->end, 8 * MiB);
        QCOMPARE(map.end_of(b->index), 6 * MiB + MiB / 2);
        // Bytes the victim had in flight past its new end are not its own any more.
        QCOMPARE(map.accept(b->index, 2 * MiB), MiB + MiB / 2);
        QVERIFY(map.piece_done(b->index));
        // Each connection's index still names its own piece after the split.
        QCOMPARE(map.end_of(a->index), 4 * MiB);
        QCOMPARE(map.end_of(stolen->index), 8 * MiB);
        QCOMPARE(map.accept(stolen->index, MiB), MiB);
        // The next byte wanted is begin plus done: 6.5 MiB + 1 MiB.
        QCOMPARE(map.pieces()[stolen->index].next(), 7 * MiB + MiB / 2);
        // Too small to split again.
        map.release(1);
        // The stolen piece has 512 KiB left, less than the 4 MiB asked for as a minimum, so no
        // split is made.
        QVERIFY(!map.steal(1, 4 * MiB));
        QCOMPARE(map.done_bytes(), 7 * MiB + MiB / 2);
        const auto again = RangeMap::from_text(map.to_text(), 8 * MiB);
        QVERIFY(again);
        QCOMPARE(pieces(*again),
                 "0-4194304+4194304@-1 4194304-6815744+2621440@-1 6815744-8388608+1048576@-1");
        // Nobody owns anything after a reload: the missing range goes to the first free connection.
        auto reloaded = *again;
        // Finished pieces are passed over, and the work starts at the first missing byte instead
        // of the start of its piece.
        const auto w = reloaded.take_free(5);
        QVERIFY(w);
        QCOMPARE(w->first, 7 * MiB + MiB / 2);
    }

    // Splits in any order are saved in offset order and read back whole.
    void split_order_is_saved_in_offset_order() {
        RangeMap map(1000000, 1);
        const auto a = map.take_free(0);
        const auto b = map.steal(1, 1000); // [.., 1000000)
        QVERIFY(a && b);
        // The count is larger than any half of the file, so accept cuts it to what the piece can
        // hold and the piece is finished wherever the split fell.
        map.accept(b->index, 1000000); // connection 1 is done
        map.release(1);
        // With the upper half finished, the range of connection 0 is the one left to split. The
        // new piece is third in time but second by offset, which is what the checks below look
        // for.
        const auto c = map.steal(2, 1000); // half of what connection 0 still has
        QVERIFY(c);
        QVERIFY(c->first < b->first);
        const auto back = RangeMap::from_text(map.to_text(), 1000000);
        QVERIFY(back);
        QCOMPARE(back->pieces().size(), std::size_t(3));
        QCOMPARE(back->pieces()[1].begin, c->first);
    }

    // Giving up splits the piece at its progress: 300 of 1000 bytes stay as a finished piece and
    // the rest becomes a free one. The next connection therefore goes on at 300 and nothing is
    // fetched twice. A connection that owns nothing gets false.
    void give_up() {
        RangeMap map(1000, 1);
        const auto w = map.take_free(3);
        map.accept(w->index, 300);
        QVERIFY(map.give_up(3));
        QCOMPARE(pieces(map), "0-300+300@-1 300-1000+0@-1");
        const auto next = map.take_free(4);
        QCOMPARE(next->first, 300);
        QVERIFY(!map.give_up(7)); // owns nothing
    }

    // Where saved bytes are checked against the server: spread from the first done byte to the
    // last, inside done spans only, never overlapping.
    void samples_data() {
        QTest::addColumn<QString>("done");    // "first-end,..."
        QTest::addColumn<QString>("samples"); // the same form
        QTest::newRow("one long span") << "0-1000000"
                                       << "0-100,499949-500049,999900-1000000";
        QTest::newRow("shorter than a sample") << "0-60"
                                               << "0-60";
        QTest::newRow("three spans") << "0-300,1000-1300,5000-5300"
                                     << "0-100,1099-1199,5200-5300";
        QTest::newRow("places that would overlap") << "0-150,10000-10150"
                                                   << "0-100,10050-10150";
        QTest::newRow("nothing done") << ""
                                      << "";
    }
    void samples() {
        QFETCH(QString, done);
        QFETCH(QString, samples);
        std::vector<Span> spans;
        for (const QString& s : done.split(',', Qt::SkipEmptyParts))
            spans.push_back({s.section('-', 0, 0).toLongLong(), s.section('-', 1).toLongLong()});
        QStringList got;
        for (const Span& s : spread_samples(spans, 3, 100))
            got << QString("%1-%2").arg(s.first).arg(s.end);
        QCOMPARE(got.join(','), samples);
    }

    // The saved form is "size;begin-end+done,...". Pieces must follow on from each other from 0 to
    // the size without gap or overlap, and done must lie between 0 and the piece's length; 501
    // done in 0-500 is refused. One broken rule drops the whole map.
    void saved_form_rejects_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("other size") << "900;0-900+0";
        QTest::newRow("gap") << "1000;0-400+0,500-1000+0";
        QTest::newRow("overlap") << "1000;0-600+0,500-1000+0";
        QTest::newRow("short of the end") << "1000;0-900+0";
        QTest::newRow("more done than held") << "1000;0-500+501,500-1000+0";
        QTest::newRow("negative") << "1000;0-500+-1,500-1000+0";
        QTest::newRow("garbage") << "1000;x";
        QTest::newRow("trailing comma") << "1000;0-1000+0,";
        QTest::newRow("empty") << "";
    }
    void saved_form_rejects() {
        QFETCH(QString, text);
        QVERIFY(!RangeMap::from_text(text.toStdString(), 1000));
    }

    void saved_record() {
        SavedProgress s;
        s.url = "http://h/a b.zip";
        s.final_url = "http://h/a%20b.zip";
        s.name = "a b.zip";
        s.file_id = "2049:131";
        s.size = 1000;
        s.ranged = true;
        s.etag = "\"v1\"";
        s.headers = {"Cookie: k=v"};
        s.map = RangeMap(1000, 2);
        s.map.accept(s.map.take_free(0)->index, 100);
        const auto back = SavedProgress::from_json(s.to_json());
        QVERIFY(back);
        QCOMPARE(QString::fromStdString(back->url), QString::fromStdString(s.url));
        QCOMPARE(back->done(), 100);
        QCOMPARE(back->headers, s.headers);
        QCOMPARE(QString::fromStdString(back->map.to_text()), QString("1000;0-500+100,500-1000+0"));
        QCOMPARE(QString::fromStdString(back->file_id), QString("2049:131"));
        // A record that names a path instead of a name, that is bound to no working file, or that
        // is cut short, is dropped.
        SavedProgress bad = s;
        bad.name = "../x";
        QVERIFY(!SavedProgress::from_json(bad.to_json()));
        SavedProgress unbound = s;
        unbound.file_id.clear();
        QVERIFY(!SavedProgress::from_json(unbound.to_json()));
        const std::string text = s.to_json();
        QVERIFY(!SavedProgress::from_json(text.substr(0, text.size() / 2)));
    }

    // What a folder's unfinished downloads hold, read as a resume would take them: bytes count only
    // in the very working file a state was written for, holding what the state says.
    void saved_downloads_of_a_folder() {
        QTemporaryDir dir;
        const std::filesystem::path folder = fileio::to_path(dir.path().toStdString());
        struct Case {
            std::string name;
            bool ranged;
            std::int64_t working; // bytes of the working file; -1: none
            bool bound;           // the state names that very file
            std::int64_t done, size;
        };
        const Case cases[] = {
            {"a ranged.bin", true, 1000, true, 100, 1000},      // as saved
            {"b short.bin", true, 600, true, 0, 1000},          // not the file the record describes
            {"c stream.bin", false, 300, true, 250, -1},        // a stream holds at least what it counted
            {"d cut stream.bin", false, 200, true, 0, -1},      // less than it counted
            {"e no file.bin", true, -1, true, 0, 1000},         // working file gone
            {"f another file.bin", true, 1000, false, 0, 1000}, // put in its place
        };
        for (const Case& c : cases) {
            SavedProgress s;
            s.url = "http://127.0.0.1/" + c.name;
            s.name = c.name;
            s.size = c.size;
            s.ranged = c.ranged;
            if (c.ranged) {
                s.map = RangeMap(1000, 2);
                s.map.accept(s.map.take_free(0)->index, 100);
            } else {
                s.stream_done = 250;
            }
            s.file_id = "1:2"; // a file that is not there
            if (c.working >= 0) {
                fileio::WorkingFile working;
                QVERIFY(!working.create(working_path(folder, c.name)));
                QVERIFY(!working.resize(c.working));
                if (c.bound)
                    s.file_id = working.identity();
            }
            QVERIFY(!fileio::write_private_file(state_path(folder, c.name), s.to_json()));
        }
        QVERIFY(!fileio::write_private_file(state_path(folder, "g broken.bin"), "{\"url\": "));
        QVERIFY(!fileio::write_private_file(folder / "h other.txt", "not a state"));
        const std::vector<SavedDownload> found = saved_downloads(dir.path().toStdString());
        QCOMPARE(found.size(), std::size(cases));
        for (std::size_t i = 0; i < found.size(); ++i) {
            QCOMPARE(QString::fromStdString(found[i].url),
                     QString::fromStdString("http://127.0.0.1/" + cases[i].name));
            QCOMPARE(found[i].done, cases[i].done);
            QCOMPARE(found[i].size, cases[i].size);
        }
        QVERIFY(saved_downloads(dir.filePath("missing").toStdString()).empty());
    }
};

// Makes a main without a GUI application, so the tests need no display. The include below brings
// in the moc output that a Q_OBJECT class defined in a .cpp file needs.
QTEST_GUILESS_MAIN(TestEngineParts)
#include "test_engine_parts.moc"
