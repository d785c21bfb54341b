// The engine's pure parts, without a server: the failure classifier, the back-off, the range map
// with its splits, the saved record (and what a folder of them holds) and the rate parser.
#include "download_engine/download_engine.h"
#include "download_engine/failure.h"
#include "download_engine/file_io.h"
#include "download_engine/range_map.h"
#include "download_engine/rate_limiter.h"
#include "download_engine/saved_progress.h"

#include <curl/curl.h>

#include <QTemporaryDir>
#include <QtTest>

using namespace download_engine;

Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(FailureKind)

namespace {

QString pieces(const RangeMap& map) {
    QStringList out;
    for (const auto& p : map.pieces())
        out << QString("%1-%2+%3@%4").arg(p.begin).arg(p.end).arg(p.done).arg(p.owner);
    return out.join(' ');
}

} // namespace

class TestEngineParts : public QObject {
    Q_OBJECT
private slots:
    void classify_data() {
        QTest::addColumn<int>("curl_code");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("stalled");
        QTest::addColumn<bool>("short_body");
        QTest::addColumn<bool>("others");
        QTest::addColumn<bool>("first");
        QTest::addColumn<Action>("action");
        QTest::addColumn<FailureKind>("kind");
        using K = FailureKind;
        const auto row = [](const char* name, int code, int status, bool stalled, bool short_body,
                            bool others, Action a, K k, bool first = false) {
            QTest::newRow(name) << code << status << stalled << short_body << others << first << a << k;
        };
        row("connection dropped", CURLE_PARTIAL_FILE, 206, false, false, false, Action::Retry,
            K::ConnectionDropped);
        row("receive error", CURLE_RECV_ERROR, 0, false, false, false, Action::Retry, K::ConnectionDropped);
        row("nothing came", CURLE_GOT_NOTHING, 0, false, false, false, Action::Retry, K::ConnectionDropped);
        row("stall", CURLE_ABORTED_BY_CALLBACK, 206, true, false, false, Action::Retry, K::TimedOut);
        row("time-out", CURLE_OPERATION_TIMEDOUT, 0, false, false, false, Action::Retry, K::TimedOut);
        row("refused", CURLE_COULDNT_CONNECT, 0, false, false, false, Action::Retry, K::ConnectFailed);
        row("no such host", CURLE_COULDNT_RESOLVE_HOST, 0, false, false, false, Action::Retry,
            K::HostNotFound);
        row("no such host at first", CURLE_COULDNT_RESOLVE_HOST, 0, false, false, false, Action::Fail,
            K::HostNotFound, true);
        row("refused at first", CURLE_COULDNT_CONNECT, 0, false, false, false, Action::Fail, K::ConnectFailed,
            true);
        row("dropped at first", CURLE_RECV_ERROR, 0, false, false, false, Action::Retry, K::ConnectionDropped,
            true);
        row("503 at first", 0, 503, false, false, false, Action::Retry, K::HttpStatus, true);
        row("short body", 0, 206, false, true, false, Action::Retry, K::ShortBody);
        row("408", 0, 408, false, false, false, Action::Retry, K::HttpStatus);
        row("500", 0, 500, false, false, false, Action::Retry, K::HttpStatus);
        row("502", 0, 502, false, false, true, Action::Retry, K::HttpStatus);
        row("503 alone", 0, 503, false, false, false, Action::Retry, K::HttpStatus);
        row("503 while others run", 0, 503, false, false, true, Action::FewerConnections, K::HttpStatus);
        row("429 alone", 0, 429, false, false, false, Action::Retry, K::HttpStatus);
        row("429 while others run", 0, 429, false, false, true, Action::FewerConnections, K::HttpStatus);
        row("401", 0, 401, false, false, false, Action::Fail, K::HttpStatus);
        row("403", 0, 403, false, false, true, Action::Fail, K::HttpStatus);
        row("404", 0, 404, false, false, false, Action::Fail, K::HttpStatus);
        row("410", 0, 410, false, false, false, Action::Fail, K::HttpStatus);
        row("416", 0, 416, false, false, false, Action::Fail, K::HttpStatus);
        row("bad URL", CURLE_URL_MALFORMAT, 0, false, false, false, Action::Fail, K::BadUrl);
        row("protocol refused", CURLE_UNSUPPORTED_PROTOCOL, 0, false, false, false, Action::Fail, K::BadUrl);
        row("certificate", CURLE_PEER_FAILED_VERIFICATION, 0, false, false, false, Action::Fail, K::TlsError);
        row("too many redirects", CURLE_TOO_MANY_REDIRECTS, 302, false, false, false, Action::Fail, K::Other);
    }
    void classify() {
        QFETCH(int, curl_code);
        QFETCH(int, status);
        QFETCH(bool, stalled);
        QFETCH(bool, short_body);
        QFETCH(bool, others);
        QFETCH(bool, first);
        QFETCH(Action, action);
        QFETCH(FailureKind, kind);
        Attempt a;
        a.curl_code = curl_code;
        a.status = status;
        a.stalled = stalled;
        a.short_body = short_body;
        a.others_running = others;
        a.first_contact = first;
        const Classified c = download_engine::classify(a);
        QCOMPARE(c.action, action);
        QCOMPARE(c.kind, kind);
    }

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

    void retry_after_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<qint64>("expected");
        // 1994-11-06 08:49:37 UTC is 784111777.
        QTest::newRow("seconds") << "5" << qint64(5000);
        QTest::newRow("zero") << "0" << qint64(0);
        QTest::newRow("sixty") << "60" << qint64(60000);
        QTest::newRow("too long") << "61" << qint64(-1);
        QTest::newRow("huge") << "99999999999" << qint64(-1);
        QTest::newRow("date ahead") << "Sun, 06 Nov 1994 08:50:07 GMT" << qint64(30000);
        QTest::newRow("date past") << "Sun, 06 Nov 1994 08:49:00 GMT" << qint64(0);
        QTest::newRow("date too far") << "Mon, 07 Nov 1994 08:49:37 GMT" << qint64(-1);
        QTest::newRow("garbage") << "soon" << qint64(-1);
        QTest::newRow("absent") << "" << qint64(-1);
        QTest::newRow("negative") << "-3" << qint64(-1);
    }
    void retry_after() {
        QFETCH(QString, value);
        QFETCH(qint64, expected);
        QCOMPARE(parse_retry_after(value.toStdString(), 784111777), expected);
    }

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
        QCOMPARE(download_engine::parse_rate(text.toStdString()), expected);
    }

    // A limit hands out blocks of about 1/20 s, so that no second gets much more than its share.
    void limiter_blocks() {
        RateLimiter limiter;
        QCOMPARE(limiter.block_size(524288), std::size_t(524288));
        limiter.set_rate(2 * 1048576);
        QCOMPARE(limiter.block_size(524288), std::size_t(104857));
        limiter.set_rate(1000);
        QCOMPARE(limiter.block_size(524288), std::size_t(1024));
        limiter.set_rate(0);
        QVERIFY(limiter.acquire(1 << 30)); // no limit: no wait
        limiter.set_rate(1000);
        std::atomic<bool> stop{true};
        QVERIFY(!limiter.acquire(1 << 20, [&] { return stop.load(); })); // a stop ends the wait
    }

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
        QVERIFY(a && b && !map.take_free(2));
        QCOMPARE(map.accept(a->index, 4 * MiB), 4 * MiB); // connection 0 is done
        QCOMPARE(map.accept(b->index, MiB), MiB);         // connection 1 has 3 MiB to go
        QVERIFY(map.piece_done(a->index));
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
        QCOMPARE(map.pieces()[stolen->index].next(), 7 * MiB + MiB / 2);
        // Too small to split again.
        map.release(1);
        QVERIFY(!map.steal(1, 4 * MiB));
        QCOMPARE(map.done_bytes(), 7 * MiB + MiB / 2);
        const auto again = RangeMap::from_text(map.to_text(), 8 * MiB);
        QVERIFY(again);
        QCOMPARE(pieces(*again),
                 "0-4194304+4194304@-1 4194304-6815744+2621440@-1 6815744-8388608+1048576@-1");
        // Nobody owns anything after a reload: the missing range goes to the first free connection.
        auto reloaded = *again;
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
        map.accept(b->index, 1000000); // connection 1 is done
        map.release(1);
        const auto c = map.steal(2, 1000); // half of what connection 0 still has
        QVERIFY(c);
        QVERIFY(c->first < b->first);
        const auto back = RangeMap::from_text(map.to_text(), 1000000);
        QVERIFY(back);
        QCOMPARE(back->pieces().size(), std::size_t(3));
        QCOMPARE(back->pieces()[1].begin, c->first);
    }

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

QTEST_GUILESS_MAIN(TestEngineParts)
#include "test_engine_parts.moc"
