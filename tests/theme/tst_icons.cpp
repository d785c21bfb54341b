// The icon family in the resource base: every icon in every size, drawn for 1x and 2x, in both themes.
#include "theme/icons.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QSet>
#include <QtTest>

class TestIcons : public QObject {
    Q_OBJECT
private slots:
    void every_size_at_both_scales_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("dark");
        for (const char* name : ICON_NAMES)
            for (bool dark : {false, true})
                QTest::newRow(qPrintable(QString("%1 %2").arg(name, dark ? "dark" : "light")))
                    << QString(name) << dark;
    }
    void every_size_at_both_scales() {
        QFETCH(QString, name);
        QFETCH(bool, dark);
        const QIcon icon = qlr_icon(name, dark);
        QVERIFY(!icon.isNull());
        for (int size : ICON_SIZES) {
            const QSize s(size, size);
            const QPixmap one = icon.pixmap(s, 1.0);
            QCOMPARE(one.size(), s);
            QCOMPARE(one.devicePixelRatio(), 1.0);
            // A drawing of its own at 2x, not the 1x image scaled up.
            const QPixmap two = icon.pixmap(s, 2.0);
            QCOMPARE(two.size(), s * 2);
            QCOMPARE(two.devicePixelRatio(), 2.0);
            QVERIFY(two.toImage() != one.toImage().scaled(s * 2));
            // Something is drawn, and the corners stay clear (nothing cut at the edge).
            const QImage img = two.toImage().convertToFormat(QImage::Format_ARGB32);
            int opaque = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    opaque += qAlpha(img.pixel(x, y)) > 128;
            QVERIFY2(opaque > img.width(), qPrintable(name));
            QCOMPARE(qAlpha(img.pixel(0, 0)), 0);
        }
    }

    // The dark theme's copy is drawn in its own, lighter colours.
    void themes_differ() {
        for (const char* name : ICON_NAMES) {
            const QImage light = qlr_icon(name, false).pixmap(QSize(24, 24), 1.0).toImage();
            const QImage dark = qlr_icon(name, true).pixmap(QSize(24, 24), 1.0).toImage();
            QVERIFY2(light != dark, name);
        }
    }

    void unknown_name_is_null() { QVERIFY(qlr_icon("no_such_icon", false).isNull()); }

    void tray_sizes() {
        const QIcon tray = qlr_tray_icon();
        QVERIFY(!tray.isNull());
        for (int size : TRAY_ICON_SIZES)
            QVERIFY2(tray.availableSizes().contains(QSize(size, size)), qPrintable(QString::number(size)));
    }

    // What the resource base ships and what the sources draw match the list the program uses.
    void files_match_the_list() {
        QSet<QString> expected, sources;
        for (const char* name : ICON_NAMES) {
            sources << QString(name) + ".svg";
            for (int size : ICON_SIZES)
                expected << QString("%1_%2.png").arg(name).arg(size)
                         << QString("%1_%2@2x.png").arg(name).arg(size);
        }
        const QString base = qEnvironmentVariable("QLR_RESOURCES");
        for (const QString theme : {"light", "dark"}) {
            const QStringList files = QDir(base + "/icons/" + theme).entryList(QDir::Files);
            QCOMPARE(QSet<QString>(files.begin(), files.end()), expected);
        }
        QStringList svgs = QDir(QLR_ICON_SOURCES).entryList({"*.svg"}, QDir::Files);
        svgs.removeOne("tray.svg");
        QCOMPARE(QSet<QString>(svgs.begin(), svgs.end()), sources);
    }
};

QTEST_MAIN(TestIcons)
#include "tst_icons.moc"
