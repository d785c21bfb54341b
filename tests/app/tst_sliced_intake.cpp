// Bursts taken in slices, on a clock the test moves: what each item costs advances it.
#include "app/sliced_intake.h"

#include <QCoreApplication>
#include <QTest>

class TestSlicedIntake : public QObject {
    Q_OBJECT
private slots:
    void slices_data();
    void slices();
    void take_all_now_keeps_the_order();
};

namespace {

constexpr qint64 SLICE_US = 10000;

} // namespace

void TestSlicedIntake::slices_data() {
    QTest::addColumn<int>("items");
    QTest::addColumn<qint64>("cost_us"); // what taking one item costs
    QTest::addColumn<int>("at_once");    // taken before the event loop comes round
    QTest::newRow("one item") << 1 << qint64(500) << 1;
    QTest::newRow("cheap items all fit in the turn") << 500 << qint64(10) << 500;
    QTest::newRow("costly items: the slice's worth, then later turns") << 100 << qint64(1000) << 10;
    QTest::newRow("items dearer than a slice: one a turn") << 5 << qint64(25000) << 1;
}

void TestSlicedIntake::slices() {
    QFETCH(int, items);
    QFETCH(qint64, cost_us);
    QFETCH(int, at_once);
    qint64 now = 0;
    std::vector<int> taken;
    std::vector<qint64> costs; // of each batch
    SlicedIntake<int> intake(
        [&](std::vector<int>&& batch) {
            costs.push_back(qint64(batch.size()) * cost_us);
            now += costs.back();
            taken.insert(taken.end(), batch.begin(), batch.end());
        },
        SLICE_US, [&] { return now; });
    // Offered as a burst of queued signals is delivered: all in one go.
    for (int i = 0; i < items; ++i)
        intake.offer(i);
    QCOMPARE(int(taken.size()), at_once);
    QCOMPARE(int(intake.waiting()), items - at_once);
    // Then one batch at most each time the event loop comes round, within the slice (or one item).
    for (int passes = 0; int(taken.size()) < items; ++passes) {
        QVERIFY(passes < 10000);
        const std::size_t before = costs.size();
        QCoreApplication::processEvents();
        QVERIFY(costs.size() - before <= 1);
        if (costs.size() > before)
            QVERIFY(costs.back() <= SLICE_US || costs.back() == cost_us);
    }
    for (int i = 0; i < items; ++i)
        QCOMPARE(taken[std::size_t(i)], i);
    QCOMPARE(intake.waiting(), std::size_t(0));
}

void TestSlicedIntake::take_all_now_keeps_the_order() {
    qint64 now = 0;
    std::vector<std::vector<int>> batches;
    SlicedIntake<int> intake(
        [&](std::vector<int>&& batch) {
            now += qint64(batch.size()) * 2000;
            batches.push_back(batch);
        },
        SLICE_US, [&] { return now; });
    for (int i = 0; i < 20; ++i)
        intake.offer(i);
    intake.take_all_now();
    QCOMPARE(intake.waiting(), std::size_t(0));
    // Five at once (10 ms at 2 ms each), then the other fifteen in one batch.
    QCOMPARE(batches.size(), std::size_t(6));
    QCOMPARE(batches.back().size(), std::size_t(15));
    QCOMPARE(batches.back().front(), 5);
    QCOMPARE(batches.back().back(), 19);
    // Nothing is left for a later turn.
    QTest::qWait(20);
    QCOMPARE(batches.size(), std::size_t(6));
}

QTEST_GUILESS_MAIN(TestSlicedIntake)
#include "tst_sliced_intake.moc"
