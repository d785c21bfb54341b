// The table model over a real download list: what each role says for a record, and that the
// model keeps Qt's contract while the list adds, removes and reloads entries.
#include "app/download_table_model.h"
#include "downloads/download_list.h"
#include "translations/translations.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QSignalSpy>
#include <QtTest>

class TestTableModel : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { set_current_language(QStringLiteral("en")); }
    void roles_of_a_record_data();
    void roles_of_a_record();
    void follows_the_list();
};

void TestTableModel::roles_of_a_record_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("shown"); // StatusRole and the status cell's text
    QTest::addColumn<bool>("paused");   // PausedRole of the actions cell
    QTest::addColumn<QColor>("row");    // row background; invalid: none
    QTest::addColumn<int>("bar");       // the bar's value before any refresh
    QTest::newRow("Paused") << QByteArray(R"({"status": "Paused"})") << "Paused" << true
                            << QColor(220, 220, 230) << 0;
    QTest::newRow("paused in lower case")
        << QByteArray(R"({"status": "paused"})") << "paused" << false << QColor() << 0;
    QTest::newRow("Error") << QByteArray(R"({"status": "Error"})") << "Error" << false
                           << QColor(255, 220, 220) << 0;
    QTest::newRow("Completed") << QByteArray(R"({"status": "Completed"})") << "Completed" << false
                               << QColor(210, 245, 220) << 100;
    QTest::newRow("no status: reads Completed, no colours")
        << QByteArray(R"({"url": "u"})") << "Completed" << false << QColor() << 100;
    QTest::newRow("status that is no text")
        << QByteArray(R"({"status": 5})") << "Completed" << false << QColor(210, 245, 220) << 100;
    QTest::newRow("unknown status") << QByteArray(R"({"status": "Stalled"})") << "Stalled" << false
                                    << QColor() << 0;
}

void TestTableModel::roles_of_a_record() {
    QFETCH(QByteArray, record);
    QFETCH(QString, shown);
    QFETCH(bool, paused);
    QFETCH(QColor, row);
    QFETCH(int, bar);
    DownloadList list;
    list.load({DownloadRecord::parse(record.toStdString())});
    DownloadTableModel model(list);
    QCOMPARE(model.index(0, COL_STATUS).data().toString(), shown);
    QCOMPARE(model.index(0, COL_STATUS).data(StatusRole).toString(), shown);
    QCOMPARE(model.index(0, COL_ACTIONS).data(PausedRole).toBool(), paused);
    const auto progress = model.index(0, COL_PROGRESS).data(ProgressRole).value<ProgressBarState>();
    QCOMPARE(progress.value, bar);
    QCOMPARE(progress.status, shown);
    QCOMPARE(model.index(0, COL_ACTIONS).data(IdRole).value<DownloadId>(), list.id_at(0));
    for (int c = 0; c < COLUMN_COUNT; ++c) {
        const QVariant background = model.index(0, c).data(Qt::BackgroundRole);
        // The progress column keeps the table's own background.
        if (!row.isValid() || c == COL_PROGRESS)
            QCOMPARE(background, QVariant());
        else
            QCOMPARE(background.value<QBrush>().color(), row);
    }
    QCOMPARE(model.index(0, COL_SPEED).data().toString(), QStringLiteral("--"));
    QCOMPARE(model.flags(model.index(0, 1)), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
}

void TestTableModel::follows_the_list() {
    DownloadList list;
    DownloadTableModel model(list);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    list.load({DownloadRecord::parse(R"({"filename": "old"})")});
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    std::vector<DownloadId> ids;
    for (const char* name : {"a", "b", "c", "d"})
        ids.push_back(list.add(
            DownloadRecord::parse(std::string(R"({"status": "Queued", "filename": ")") + name + "\"}")));
    QCOMPARE(inserted.size(), 4);
    QCOMPARE(inserted.at(3).at(1).toInt(), 0); // always at the top
    QCOMPARE(model.index(0, COL_FILENAME).data().toString(), QStringLiteral("d"));
    QCOMPARE(model.index(4, COL_FILENAME).data().toString(), QStringLiteral("old"));

    // A status change repaints its whole row, where it stands now.
    list.enqueue(ids[1]);
    QVERIFY(list.take_next_start(1));
    list.start(ids[1], nullptr);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex(), model.index(2, 0));
    QCOMPARE(changed.at(0).at(1).toModelIndex(), model.index(2, COLUMN_COUNT - 1));
    QCOMPARE(model.index(2, COL_STATUS).data().toString(), QStringLiteral("Waiting..."));

    list.remove({ids[0], ids[2], ids[3]}); // rows 3, 1 and 0
    QCOMPARE(removed.size(), 2);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.index(0, COL_FILENAME).data().toString(), QStringLiteral("b"));
    list.load({});
    QCOMPARE(model.rowCount(), 0);
}

QTEST_MAIN(TestTableModel)
#include "tst_table_model.moc"
