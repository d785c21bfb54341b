// Qt's own texts (standard buttons, the file chooser) follow the chosen language.
#include "translations/qt_translations.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

namespace {
// Builds a new box on each call, so its button texts are made under the translators installed at
// that moment. The box is not shown.
QString button_text(QMessageBox::StandardButton which) {
    QMessageBox box(QMessageBox::Question, "t", "q", QMessageBox::Yes | QMessageBox::No);
    return box.button(which)->text();
}
QString cancel_text() {
    QDialogButtonBox box(QDialogButtonBox::Cancel);
    return box.button(QDialogButtonBox::Cancel)->text();
}
} // namespace

// Each check installs a language first and then creates widgets to read their texts; the installed
// translators are state shared by the whole application.
class TestQtTranslations : public QObject {
    Q_OBJECT
private slots:
    // Runs after each data row as well as each plain test, so a language does not leak into the
    // next one.
    void cleanup() { install_qt_translations("en"); }

    void standard_buttons_data() {
        QTest::addColumn<QString>("code");
        // The expected return value of install_qt_translations(). It is false for Hindi even
        // though the button texts are still translated.
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("yes");
        QTest::addColumn<QString>("cancel");
        QTest::newRow("en") << "en" << true << "&Yes"
                            << "Cancel";
        QTest::newRow("de") << "de" << true << "&Ja"
                            << "Abbrechen";
        QTest::newRow("tr") << "tr" << true << "&Evet" << QString::fromUtf8("İptal");
        QTest::newRow("fr") << "fr" << true << "&Oui"
                            << "Annuler";
        QTest::newRow("es") << "es" << true << QString::fromUtf8("&Sí") << "Cancelar";
        QTest::newRow("pt (Brazil)") << "pt" << true << "&Sim"
                                     << "Cancelar";
        QTest::newRow("ru") << "ru" << true << QString::fromUtf8("&Да") << QString::fromUtf8("Отмена");
        // Japanese, Chinese and Korean labels put the shortcut letter in brackets after the word,
        // as their scripts have no letter to underline.
        QTest::newRow("ja") << "ja" << true << QString::fromUtf8("はい(&Y)")
                            << QString::fromUtf8("キャンセル");
        QTest::newRow("it") << "it" << true << QString::fromUtf8("&Sì") << "Annulla";
        QTest::newRow("nl") << "nl" << true << "&Ja"
                            << "Annuleren";
        QTest::newRow("zh (China)") << "zh" << true << QString::fromUtf8("是(&Y)")
                                    << QString::fromUtf8("取消");
        QTest::newRow("ko") << "ko" << true << QString::fromUtf8("예(&Y)") << QString::fromUtf8("취소");
        // Qt has no Hindi; the buttons come from our catalogue.
        QTest::newRow("hi: buttons from the catalogue")
            << "hi" << false << QString::fromUtf8("हाँ") << QString::fromUtf8("रद्द करें");
    }
    void standard_buttons() {
        QFETCH(QString, code);
        QFETCH(bool, found);
        QFETCH(QString, yes);
        QFETCH(QString, cancel);
        // Must come before the two text helpers, which read whatever is installed when they run.
        QCOMPARE(install_qt_translations(code), found);
        QCOMPARE(button_text(QMessageBox::Yes), yes);
        QCOMPARE(cancel_text(), cancel);
    }

    // A second choice replaces the first instead of stacking on it.
    void later_choice_replaces_earlier() {
        QVERIFY(install_qt_translations("de"));
        QVERIFY(install_qt_translations("fr"));
        QCOMPARE(button_text(QMessageBox::No), QString("&Non"));
        QVERIFY(install_qt_translations("en"));
        // Going back to English proves that the French translator was removed: left in place, it
        // would still answer "&Non".
        QCOMPARE(button_text(QMessageBox::No), QString("&No"));
        // Hindi sits between two found languages to check that a false result does not block the
        // next choice.
        QVERIFY(!install_qt_translations("hi"));
        QVERIFY(install_qt_translations("de"));
        QCOMPARE(button_text(QMessageBox::No), QString("&Nein"));
    }
};

// The full QApplication is needed here because the helpers create widgets.
QTEST_MAIN(TestQtTranslations)
#include "tst_qt_translations.moc"
