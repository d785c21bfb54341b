// The dark theme's row, badge and bar colours: readable, and meaning what they mean in the light theme.
#include "theme/dark_palette.h"

#include <QtTest>
#include <cmath>

namespace {
double luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
// Contrast ratio as the web accessibility guidelines define it (1 to 21).
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
} // namespace

class TestDarkPalette : public QObject {
    Q_OBJECT
private slots:
    void statuses_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("hue");         // of the light theme's row colours; -1: grey
        QTest::addColumn<QString>("same_as"); // a status whose row looks the same
        QTest::newRow("Downloading") << "Downloading" << 40 << "";
        QTest::newRow("Waiting...") << "Waiting..." << 40 << "Downloading";
        QTest::newRow("Queued") << "Queued" << 40 << "Downloading";
        QTest::newRow("Completed") << "Completed" << 138 << "";
        QTest::newRow("Paused") << "Paused" << -1 << "";
        QTest::newRow("Error") << "Error" << 0 << "";
    }
    void statuses() {
        QFETCH(QString, status);
        QFETCH(int, hue);
        QFETCH(QString, same_as);
        const StatusPalette p = dark_status_palette(status);
        for (const QColor& c : {p.row_background, p.row_text, p.row_selected, p.badge, p.badge_text,
                                p.bar_chunk, p.bar_background})
            QVERIFY(c.isValid());
        // Dark rows with light text, readable selected or not; badge text readable at 8 points.
        QVERIFY(luminance(p.row_background) < 0.05);
        QVERIFY2(contrast(p.row_text, p.row_background) >= 4.5, qPrintable(status));
        QVERIFY2(contrast(p.row_text, p.row_selected) >= 4.5, qPrintable(status));
        QVERIFY(p.row_selected != p.row_background);
        QVERIFY2(contrast(p.badge_text, p.badge) >= 4.5, qPrintable(status));
        QVERIFY(contrast(p.bar_chunk, p.bar_background) >= 2.0);
        // The same meaning as in the light theme: amber, green, grey or red.
        if (hue < 0) {
            QVERIFY(p.row_text.hsvSaturation() < 60);
        } else {
            const int d = std::abs(p.row_text.hsvHue() - hue);
            QVERIFY2(std::min(d, 360 - d) <= 20, qPrintable(QString::number(p.row_text.hsvHue())));
        }
        if (!same_as.isEmpty()) {
            QCOMPARE(p.row_background, dark_status_palette(same_as).row_background);
            QCOMPARE(p.row_text, dark_status_palette(same_as).row_text);
        }
    }

    // Each meaning looks different from the others.
    void meanings_differ() {
        const QStringList meanings{"Downloading", "Completed", "Paused", "Error"};
        for (const QString& a : meanings)
            for (const QString& b : meanings)
                if (a != b) {
                    QVERIFY(dark_status_palette(a).row_background != dark_status_palette(b).row_background);
                    QVERIFY(dark_status_palette(a).badge != dark_status_palette(b).badge);
                }
    }

    // A status outside the table keeps the table's own row colours but still gets a readable badge.
    void other_status() {
        const StatusPalette p = dark_status_palette("Unknown");
        QVERIFY(!p.row_background.isValid());
        QVERIFY(!p.row_text.isValid());
        QVERIFY(contrast(p.badge_text, p.badge) >= 4.5);
        QCOMPARE(p.bar_chunk, dark_status_palette("Downloading").bar_chunk);
    }
};

QTEST_GUILESS_MAIN(TestDarkPalette)
#include "tst_dark_palette.moc"
