// The window's FFmpeg question as a Windows user meets it, under wine (which has no winget):
// without a winget, the way to install FFmpeg by hand; with one on PATH (the tests'
// arg_recorder.exe as winget.exe), the offer to install it, what it runs, and the failure's text
// when it leaves no FFmpeg. The flow on to a finished download is tested on Linux, with the real
// yt-dlp and FFmpeg, in tests/video/tst_video_flow.cpp.
#include "app/plindor_app.h"
#include "support/prompt_answers.h"
#include "support/temp_home.h"
#include "video/ffmpeg_locator.h"
#include "video/video_format_dialog.h"
#include "video/winget_installer.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString NEEDED = QStringLiteral("<b>FFmpeg is required for this format.</b><br><br>");
const QString OFFER =
    NEEDED + QStringLiteral("FFmpeg will be installed automatically via winget.<br>This may "
                            "take 1-2 minutes and requires an internet connection.");
const QString BY_HAND =
    NEEDED +
    QStringLiteral("Please install FFmpeg manually:<br><code style=\"background:#f0f0f0;color:#1f2329;"
                   "padding:4px;\">winget install " FFMPEG_WINGET_ID
                   "</code><br><br>After installation, restart QLR and try again.");

QString read_text(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class TestFfmpegQuestion : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void question_data();
    void question();

private:
    QByteArray old_path, old_local, old_record;
};

void TestFfmpegQuestion::init() {
    old_path = qgetenv("PATH");
    old_local = qgetenv("LOCALAPPDATA");
    old_record = qgetenv("QLR_RECORD_ARGS");
    _cached_ffmpeg_path.clear();
}

void TestFfmpegQuestion::cleanup() {
    qputenv("PATH", old_path);
    qputenv("LOCALAPPDATA", old_local);
    qputenv("QLR_RECORD_ARGS", old_record);
    _cached_ffmpeg_path.clear();
}

void TestFfmpegQuestion::question_data() {
    QTest::addColumn<bool>("winget");     // a winget.exe on PATH
    QTest::addColumn<bool>("records");    // the stand-in records its arguments (and ends well)
    QTest::addColumn<QString>("press");   // the answer to the question
    QTest::addColumn<QString>("failure"); // the failure's text that follows ("": none)
    const QString not_located =
        QStringLiteral("FFmpeg was installed but could not be located.\nPlease restart QLR and try again.");
    QTest::newRow("no winget: the way by hand") << false << false << "OK"
                                                << "";
    QTest::newRow("winget, declined") << true << true << "Cancel"
                                      << "";
    QTest::newRow("winget that ends well but leaves no FFmpeg")
        << true << true << "Install FFmpeg" << not_located;
    QTest::newRow("winget that fails without a word") << true << false << "Install FFmpeg"
                                                      << "winget failed";
}

void TestFfmpegQuestion::question() {
    QFETCH(bool, winget);
    QFETCH(bool, records);
    QFETCH(QString, press);
    QFETCH(QString, failure);
    TempHome home;
    QTemporaryDir bin, local;
    // Only the stand-in winget on PATH, no FFmpeg anywhere.
    qputenv("PATH", QDir::toNativeSeparators(bin.path()).toUtf8());
    qputenv("LOCALAPPDATA", QDir::toNativeSeparators(local.path()).toUtf8());
    if (winget)
        QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + "/arg_recorder.exe",
                            bin.filePath("winget.exe")));
    const QString record = home.dir.filePath("winget-args.txt");
    if (records)
        qputenv("QLR_RECORD_ARGS", QDir::toNativeSeparators(record).toUtf8());
    else
        qunsetenv("QLR_RECORD_ARGS");

    PlindorApp app(std::nullopt);
    app.video_tool_release.url = QStringLiteral("https://127.0.0.1:9/");
    UnansweredPrompts unanswered(app);
    app.prompts().answer_next([](QDialog& prompt) {
        auto* dialog = qobject_cast<VideoFormatDialog*>(&prompt);
        if (!dialog)
            return prompt.reject();
        dialog->findChild<QAbstractButton*>(QStringLiteral("1080p"))->click();
        dialog->findChild<QPushButton*>(QStringLiteral("download_button"))->click();
    });
    BoxSeen asked, failed;
    answer_next_box(app, asked, press, [&] {
        if (!failure.isEmpty())
            answer_next_box(app, failed, QStringLiteral("OK"));
    });
    app.handle_new_video_url(QStringLiteral("https://127.0.0.1:9/watch/clip"));

    QCOMPARE(asked.title, QStringLiteral("FFmpeg Required"));
    QCOMPARE(asked.text, winget ? OFFER : BY_HAND);
    QCOMPARE(asked.format, Qt::RichText);
    QCOMPARE(asked.buttons, winget ? QStringList({"Install FFmpeg", "Cancel"}) : QStringList({"OK"}));
    if (!failure.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(!app._winget_thread, 30000);
        QCOMPARE(failed.title, QStringLiteral("FFmpeg Installation Failed"));
        QCOMPARE(failed.text,
                 QStringLiteral("Could not install FFmpeg:\n\n%1\n\nPlease install it manually and "
                                "restart QLR.")
                     .arg(failure));
        QCOMPARE(failed.format, Qt::PlainText);
        QCOMPARE(failed.icon, QMessageBox::Warning);
        QTRY_VERIFY(!app.findChild<QProgressDialog*>());
    } else {
        QVERIFY(!app._winget_thread);
    }
    // winget ran only when asked to, with what installs FFmpeg for this user without questions.
    const QStringList ran = read_text(record).split('\n', Qt::SkipEmptyParts);
    const QStringList expected_run =
        press == "Install FFmpeg" && records
            ? QStringList(
                  {"install", FFMPEG_WINGET_ID, "--accept-source-agreements", "--accept-package-agreements"})
            : QStringList();
    QCOMPARE(ran, expected_run);
    QVERIFY(app.download_list().empty());
    QCOMPARE(unanswered.count, 0);
}

QTEST_MAIN(TestFfmpegQuestion)
#include "tst_ffmpeg_question.moc"
