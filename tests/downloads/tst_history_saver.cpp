// Coalesced history saves against a real file: a burst is one write, a change is on disk within
// the delay, a steady stream of changes is still written, and a flush writes at once.
#include "downloads/history_file.h"
#include "downloads/history_saver.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The real history save, counted.
struct CountedHistory {
    QTemporaryDir dir;
    QString path = dir.filePath("downloads.json");
    DownloadHistory records;
    int writes = 0;
    std::function<void()> writer() {
        return [this] {
            ++writes;
            save_history(path, records);
        };
    }
    QByteArray on_disk() const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void add(const std::string& url) {
        DownloadRecord r = DownloadRecord::object();
        r["url"] = url;
        records.insert(records.begin(), r);
    }
};

} // namespace

class TestHistorySaver : public QObject {
    Q_OBJECT
private slots:
    void burst_is_one_write();
    void steady_changes_are_still_written();
    void flush_writes_at_once_and_only_when_pending();
};

void TestHistorySaver::burst_is_one_write() {
    CountedHistory history;
    HistorySaver saver(history.writer(), 300);
    for (int i = 0; i < 50; ++i) {
        history.add("u" + std::to_string(i));
        saver.schedule();
    }
    QCOMPARE(history.writes, 0); // nothing written inside the burst itself
    QVERIFY(saver.pending());
    QTRY_COMPARE_WITH_TIMEOUT(history.writes, 1, 5000);
    QVERIFY(!saver.pending());
    QVERIFY(history.on_disk().contains("\"u49\"") && history.on_disk().contains("\"u0\""));
    QTest::qWait(400);
    QCOMPARE(history.writes, 1);
}

void TestHistorySaver::steady_changes_are_still_written() {
    CountedHistory history;
    HistorySaver saver(history.writer(), 200);
    // Changes keep coming, faster than the delay, for several delays: the first is written
    // without waiting for the stream to end.
    for (int i = 0; i < 30 && history.writes == 0; ++i) {
        history.add("s" + std::to_string(i));
        saver.schedule();
        QTest::qWait(50);
    }
    QVERIFY(history.writes >= 1);
    QVERIFY(history.on_disk().contains("\"s0\""));
}

void TestHistorySaver::flush_writes_at_once_and_only_when_pending() {
    CountedHistory history;
    HistorySaver saver(history.writer(), 60000);
    saver.flush();
    QCOMPARE(history.writes, 0);
    history.add("quit");
    saver.schedule();
    saver.flush();
    QCOMPARE(history.writes, 1);
    QVERIFY(history.on_disk().contains("\"quit\""));
    saver.flush();
    QCOMPARE(history.writes, 1);
    // Nothing is left for the timer to write.
    QVERIFY(!saver.pending());
}

QTEST_MAIN(TestHistorySaver)
#include "tst_history_saver.moc"
