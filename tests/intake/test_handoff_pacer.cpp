// The pace at which hand-off messages are taken, on a clock the test moves.
#include "intake/handoff_pacer.h"

#include <QTest>

using Pacer = HandoffPacer<int>;
using namespace std::chrono_literals;

class TestHandoffPacer : public QObject {
    Q_OBJECT
private slots:
    void pace_data();
    void pace();
    void queued_items_wait_at_most_a_second();
};

// Each step: "offer T N" offers N items at T ms and notes how many were taken now, queued and
// refused ("now/queued/refused"); "due T" notes how many queued items came out at T ms.
void TestHandoffPacer::pace_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("results");
    QTest::newRow("a burst is taken at once") << QStringList{"offer 0 600"} << QStringList{"600/0/0"};
    QTest::newRow("a batch handed over one by one goes through")
        << QStringList{"offer 0 200", "offer 300 200", "offer 700 200"}
        << QStringList{"200/0/0", "200/0/0", "200/0/0"};
    QTest::newRow("beyond it a short queue, then refusal")
        << QStringList{"offer 0 750"} << QStringList{"600/100/50"};
    QTest::newRow("the queue drains at the rate")
        << QStringList{"offer 0 650", "due 100", "due 500", "due 1000"}
        << QStringList{"600/50/0", "10", "40", "0"};
    QTest::newRow("nothing jumps the queue")
        << QStringList{"offer 0 605", "offer 60 1", "due 60"} << QStringList{"600/5/0", "0/1/0", "6"};
    QTest::newRow("a quiet while restores the burst")
        << QStringList{"offer 0 600", "offer 6000 600", "offer 6000 1"}
        << QStringList{"600/0/0", "600/0/0", "0/1/0"};
    QTest::newRow("a steady flood gets the rate")
        << QStringList{"offer 0 600", "offer 500 200", "due 1000", "offer 1000 200"}
        << QStringList{"600/0/0", "50/100/50", "50", "0/50/150"};
    QTest::newRow("a flood of 1,000 a second for 3 s")
        << QStringList{"offer 0 1000", "due 1000",        "offer 1000 1000",
                       "due 2000",     "offer 2000 1000", "due 3000"}
        << QStringList{"600/100/300", "100", "0/100/900", "100", "0/100/900", "100"};
}

void TestHandoffPacer::pace() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, results);
    Pacer pacer;
    const Pacer::Clock::time_point start{};
    QStringList got;
    int next = 0;
    for (const QString& step : steps) {
        const QStringList w = step.split(' ');
        const auto at = start + std::chrono::milliseconds(w[1].toInt());
        if (w[0] == "offer") {
            int counts[3] = {};
            for (int i = 0; i < w[2].toInt(); ++i)
                ++counts[int(pacer.offer(next++, at))];
            got << QStringLiteral("%1/%2/%3").arg(counts[0]).arg(counts[1]).arg(counts[2]);
        } else {
            got << QString::number(pacer.due(at).size());
        }
    }
    QCOMPARE(got, results);
}

void TestHandoffPacer::queued_items_wait_at_most_a_second() {
    Pacer pacer;
    const Pacer::Clock::time_point start{};
    for (int i = 0; i < 800; ++i)
        pacer.offer(i, start);
    // The last one queued is due within a second, and they come out in order.
    std::vector<int> out;
    while (pacer.next_due()) {
        QVERIFY(*pacer.next_due() - start <= 1s);
        for (const int i : pacer.due(*pacer.next_due()))
            out.push_back(i);
    }
    QCOMPARE(out.size(), size_t(100));
    QVERIFY(std::is_sorted(out.begin(), out.end()));
    QCOMPARE(out.front(), 600);
}

QTEST_GUILESS_MAIN(TestHandoffPacer)
#include "test_handoff_pacer.moc"
