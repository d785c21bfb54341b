// The speed and transfer time of one download from the readings the window takes every 200 ms: a
// table of reading sequences with their own clock, no window and no server.
#include "downloads/transfer_meter.h"

#include <QtTest>

namespace {

// One step of a sequence: at this many seconds, this many bytes done; or a pause or a resume.
struct Step {
    enum Kind { Read, Pause, Resume } kind;
    double at;
    std::int64_t done = 0;
};
using Steps = QList<Step>;

// Readings every `tick` seconds from `from` to `to`, at `rate` bytes per second from `done`.
Steps flow(double from, double to, double rate, std::int64_t done = 0, double tick = 0.2) {
    Steps steps;
    for (double t = from; t <= to + 1e-9; t += tick)
        steps.push_back({Step::Read, t, done + std::int64_t(rate * (t - from))});
    return steps;
}

} // namespace

Q_DECLARE_METATYPE(Steps)

class TestTransferMeter : public QObject {
    Q_OBJECT
private slots:
    void speed_data();
    void speed();
    void transfer_time_leaves_out_pauses();
};

void TestTransferMeter::speed_data() {
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<double>("speed");  // -1: none shown
    QTest::addColumn<double>("within"); // relative
    const double KiB = 1024, MiB = 1024 * 1024;
    QTest::newRow("steady rate") << flow(0, 3, 400 * KiB) << 400 * KiB << 0.001;
    QTest::newRow("one reading: nothing yet") << Steps{{Step::Read, 0, 0}} << -1.0 << 0.0;
    QTest::newRow("too soon after the first bytes") << flow(0, 0.4, 16 * MiB) << -1.0 << 0.0;
    QTest::newRow("half a second of data") << flow(0, 0.6, 16 * MiB) << 16 * MiB << 0.001;
    QTest::newRow("nothing moves") << flow(0, 5, 0) << -1.0 << 0.0;
    // Bytes done before the meter's first reading (a burst at the start) are no part of any rate.
    QTest::newRow("burst before the first reading") << flow(0, 2, 1 * MiB, 80 * MiB) << 1 * MiB << 0.001;
    // The recent rate, not the average since the start (which would be about 445 KiB/s here).
    Steps slow_then_fast = flow(0, 10, 100 * KiB);
    slow_then_fast += flow(10.2, 16, 1 * MiB, std::int64_t(100 * KiB * 10) + std::int64_t(1 * MiB * 0.2));
    QTest::newRow("follows a faster rate") << slow_then_fast << 1 * MiB << 0.06;
    // Irregular ticks weigh what they cover.
    Steps irregular{
        {Step::Read, 0, 0}, {Step::Read, 0.1, 10000}, {Step::Read, 0.6, 60000}, {Step::Read, 0.8, 80000}};
    QTest::newRow("irregular ticks") << irregular << 100000.0 << 0.001;
    // A gap between the engine's reports below the stall bound keeps the speed, lower.
    Steps gaps = flow(0, 2, 64 * KiB);
    gaps += Steps{{Step::Read, 2.2, gaps.last().done}, {Step::Read, 2.4, gaps.last().done}};
    QTest::newRow("short gap") << gaps << 64 * KiB * 0.75 << 0.1;
    Steps stalled = flow(0, 2, 64 * KiB);
    stalled += flow(2.2, 6, 0, stalled.last().done);
    QTest::newRow("stalled for seconds: none") << stalled << -1.0 << 0.0;
    Steps resumed_flow = stalled;
    resumed_flow += flow(6.2, 7.4, 10 * KiB, stalled.last().done);
    QTest::newRow("after a stall: the new rate alone") << resumed_flow << 10 * KiB << 0.001;
    Steps paused = flow(0, 2, 64 * KiB);
    paused.push_back({Step::Pause, 2.1});
    paused += flow(2.2, 3, 0, paused.last().done);
    QTest::newRow("paused: none at once") << paused << -1.0 << 0.0;
    Steps resumed = paused;
    resumed.push_back({Step::Resume, 3.1});
    resumed += flow(3.2, 4.4, 32 * KiB, paused.last().done);
    QTest::newRow("resumed: the new rate alone") << resumed << 32 * KiB << 0.001;
    Steps restarted = flow(0, 2, 64 * KiB, 500000);
    restarted += flow(2.2, 3.4, 8 * KiB);
    QTest::newRow("counter starts over") << restarted << 8 * KiB << 0.001;
}

void TestTransferMeter::speed() {
    QFETCH(Steps, steps);
    QFETCH(double, speed);
    QFETCH(double, within);
    TransferMeter meter;
    for (const Step& s : steps) {
        if (s.kind == Step::Read)
            meter.sample(s.at, s.done);
        else
            meter.set_paused(s.at, s.kind == Step::Pause);
    }
    const std::optional<double> shown = meter.speed();
    if (speed < 0) {
        QVERIFY2(!shown, qPrintable(QString::number(shown.value_or(0))));
        return;
    }
    QVERIFY(shown);
    QVERIFY2(std::abs(*shown - speed) <= speed * within, qPrintable(QString::number(*shown)));
}

void TestTransferMeter::transfer_time_leaves_out_pauses() {
    TransferMeter meter;
    QCOMPARE(meter.transfer_seconds(100, 160), 60.0);
    meter.set_paused(110, true);
    QCOMPARE(meter.transfer_seconds(100, 130), 10.0); // still paused: the pause so far is left out
    meter.set_paused(140, false);
    meter.set_paused(140, false); // a second resume changes nothing
    QCOMPARE(meter.transfer_seconds(100, 160), 30.0);
    meter.set_paused(150, true);
    meter.set_paused(155, false);
    QCOMPARE(meter.transfer_seconds(100, 160), 25.0);
    QCOMPARE(meter.transfer_seconds(100, 90), 0.0); // a clock that went back gives no negative time
}

QTEST_GUILESS_MAIN(TestTransferMeter)
#include "tst_transfer_meter.moc"
