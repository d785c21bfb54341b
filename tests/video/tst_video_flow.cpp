// The window's video flow: format dialog, FFmpeg prompts, the winget installation and the start of
// the worker, on a real PlindorApp with the real yt-dlp and a stand-in winget.
#include "app/download_table_model.h"
#include "app/plindor_app.h"
#include "media_fixture.h"
#include "prefs/stderr_capture.h"
#include "video/ffmpeg_locator.h"
#include "video/video_download_thread.h"
#include "video/video_format_dialog.h"
#include "video/winget_installer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {

// Answers the window's prompts by type: each prompt goes to the oldest waiting handler of its
// type and runs in place of the user; one no handler waits for is rejected. No prompt is shown.
class Answers {
public:
    // Makes this object answer the app's prompts from now on. The function handed over holds a
    // pointer to this object, so it has to be taken back before the object goes.
    explicit Answers(PlindorApp& app) : _prompts(app.prompts()) {
        _prompts.answer_rest([this](QDialog& prompt) { answer(prompt); });
    }
    // Takes the answering function back through the app's own prompt service, so the app must
    // still exist at this point. cleanup() keeps to that order.
    ~Answers() { _prompts.answer_rest({}); }

    // Queues one answer for the next prompt of type T. The type is hidden behind two functions, so
    // handlers for dialogs and message boxes can share one list. A handler is used once.
    template <typename T> void on_next(std::function<void(T*)> act) {
        _pending.push_back({[](QDialog* d) { return qobject_cast<T*>(d) != nullptr; },
                            [act](QDialog* d) { act(qobject_cast<T*>(d)); }});
    }

private:
    struct Handler {
        std::function<bool(QDialog*)> matches;
        std::function<void(QDialog*)> act;
    };
    // Gives the prompt to the first handler that fits and skips those of other types, which keep
    // their places. With a message box handler queued before a dialog handler, a dialog still
    // reaches the second one.
    void answer(QDialog& prompt) {
        for (auto it = _pending.begin(); it != _pending.end(); ++it)
            if (it->matches(&prompt)) {
                // Copied out and erased before it runs, because the action may queue further
                // handlers or bring up another prompt. Either can change the list, which would
                // leave the iterator invalid.
                const Handler handler = *it;
                _pending.erase(it);
                handler.act(&prompt);
                return;
            }
        prompt.reject();
    }
    PromptService& _prompts;
    std::vector<Handler> _pending;
};

// What answer_box() saw of a message box. If seen is still false afterwards, no box reached that
// handler, which is how the cases prove that none appeared.
struct SeenBox {
    QString title, text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    bool seen = false;
};

// The worker behind a row, or null when the row does not exist or its job is of another class. New
// downloads enter at row 0, so a worker's row number grows as later ones are added.
VideoDownloadThread* video_worker(PlindorApp& app, int row) {
    if (row < 0 || std::size_t(row) >= app.download_list().size())
        return nullptr;
    return qobject_cast<VideoDownloadThread*>(app.download_list().at(row).job);
}

// One field of a row's record as text. The row must exist: the range is not checked here as it is
// in video_worker().
QString text_of(PlindorApp& app, int row, const char* key) {
    return record_text(app.download_list().at(row).record, key);
}

// The full wording of the prompt when a winget can be found. It is compared character for
// character, markup included.
const QString WINGET_TEXT = QStringLiteral("<b>FFmpeg is required for this format.</b><br><br>FFmpeg will be "
                                           "installed automatically via winget.<br>This "
                                           "may take 1-2 minutes and requires an internet connection.");
// The wording when there is no winget. The package id is a string literal, joined to its
// neighbours when compiled, so the text follows a change of that id.
const QString MANUAL_TEXT =
    QStringLiteral("<b>FFmpeg is required for this format.</b><br><br>Please install FFmpeg "
                   "manually:<br><code style=\"background:#f0f0f0;color:#1f2329;padding:4px;\">winget "
                   "install " FFMPEG_WINGET_ID "</code><br><br>After installation, restart "
                   "QLR and try again.");

} // namespace

// Each case queues its answers first and then calls handle_new_video_url(), since the prompts are
// answered inside that call and the results can be checked right after it. The exception is the
// message about a failed installation, which comes later from the event loop. init() and cleanup()
// surround each case and each data row, so every one starts with a new app, new folders and no
// remembered FFmpeg path.
class TestVideoFlow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cancelled_dialog_adds_nothing();
    void without_ffmpeg_data();
    void without_ffmpeg();
    void with_ffmpeg_every_format_gets_the_path();
    void display_name_cut_counts_characters();
    void mp3_download_completes_with_the_converted_file();
    void a_failed_video_names_its_cause();
    void a_url_during_an_open_dialog_gets_its_own();
    void a_flood_of_video_urls_waits_in_a_bounded_list();
    void prompt_cancel_installs_nothing();
    void installation_starts_the_waiting_download();
    void installation_failure_shows_the_reason();
    void second_request_joins_the_running_installation_data();
    void second_request_joins_the_running_installation();

private:
    void wait_for_workers();
    void use_programs(const QStringList& programs);
    void winget_script(const QByteArray& body) { bin->script(QStringLiteral("winget"), body); }
    template <typename T> void on_next_modal(std::function<void(T*)> act) {
        answers->on_next<T>(std::move(act));
    }
    // Queues the user's choice: the format's button, found by its object name, which equals the
    // format id, and then the download button.
    void choose_format(const QString& id) {
        on_next_modal<VideoFormatDialog>([id](VideoFormatDialog* d) {
            d->findChild<QAbstractButton*>(id)->click();
            d->findChild<QPushButton*>(QStringLiteral("download_button"))->click();
        });
    }
    // Records the next message box and presses the button with the given text.
    void answer_box(SeenBox* seen, const QString& press) {
        // The handler keeps the bare pointer, so the SeenBox must live until the box has been
        // answered.
        on_next_modal<QMessageBox>([seen, press](QMessageBox* box) {
            seen->seen = true;
            seen->title = box->windowTitle();
            seen->text = box->text();
            seen->format = box->textFormat();
            seen->icon = box->icon();
            for (QAbstractButton* b : box->buttons())
                seen->buttons << b->text();
            for (QAbstractButton* b : box->buttons())
                if (b->text() == press) {
                    b->click();
                    return;
                }
            // No button has the wanted text. Rejecting the box lets the flow go on, and the
            // recorded button list shows what was offered.
            box->reject();
        });
    }
    // Refers to the app's prompt service, so it is made after the app and dropped before it.
    std::unique_ptr<Answers> answers;

    // Made once and shared by all cases, because making it runs ffmpeg many times. Its request log
    // and files therefore carry over from case to case.
    std::unique_ptr<MediaFixture> media;
    std::unique_ptr<QTemporaryDir> home, downloads, local;
    // Must stay alive while PATH points to it, since its folder is deleted with it.
    std::unique_ptr<ProgramFolder> bin;
    std::unique_ptr<PlindorApp> app;
    QByteArray old_path;
};

// The media has to be made before init() narrows PATH, because MediaFixture starts ffmpeg by its
// name.
void TestVideoFlow::initTestCase() {
    media = std::make_unique<MediaFixture>();
    old_path = qgetenv("PATH");
}

void TestVideoFlow::init() {
    home = std::make_unique<QTemporaryDir>();
    downloads = std::make_unique<QTemporaryDir>();
    local = std::make_unique<QTemporaryDir>();
    // The variables are set before the app is made, so the app and the programs it starts find the
    // temporary folders instead of the user's own.
    qputenv("HOME", home->path().toUtf8());
    qputenv("APPDATA", home->filePath(QStringLiteral("appdata")).toUtf8());
    qputenv("LOCALAPPDATA", local->path().toUtf8());
    QVERIFY(QDir().mkpath(home->filePath(QStringLiteral("appdata/Plindor"))));
    // This is a global that outlives the app. A path left by an earlier case would hide that
    // FFmpeg cannot be found in this one.
    _cached_ffmpeg_path.clear();
    // The starting point for each case: yt-dlp can be found, FFmpeg and winget cannot. Cases that
    // need more call use_programs() again or add a script.
    use_programs({"yt-dlp"});
    app = std::make_unique<PlindorApp>(std::nullopt);
    app->settings["download_path"] = downloads->path().toStdString();
    // A video start looks for a newer yt-dlp of our own once a day: here nothing listens there.
    app->video_tool_release.url = QStringLiteral("https://127.0.0.1:9/");
    answers = std::make_unique<Answers>(*app);
}

// The order matters. Workers finish while the app and the answers still exist, then the answers
// let go of the prompt service, and then the app goes. PATH comes back last, as initTestCase()
// found it.
void TestVideoFlow::cleanup() {
    wait_for_workers();
    answers.reset();
    app.reset();
    qputenv("PATH", old_path);
    _cached_ffmpeg_path.clear();
}

// PATH is replaced and not extended, so a program that is not named here cannot be found even if
// the machine has it. For the same reason the winget scripts call their tools by full path.
void TestVideoFlow::use_programs(const QStringList& programs) {
    bin = std::make_unique<ProgramFolder>(programs);
    qputenv("PATH", bin->path().toUtf8());
}

// Waits for the download jobs and for a running installation. A QVERIFY that fails in here leaves
// only this helper, so cleanup() still carries on with its other steps.
void TestVideoFlow::wait_for_workers() {
    for (DownloadJob* job : app->download_manager().jobs())
        QVERIFY(job->wait(60000));
    if (app->_winget_thread)
        QVERIFY(app->_winget_thread->wait(QDeadlineTimer(30000)));
    // Delivers what the finished threads have queued for the main thread while the app is still
    // there to receive it.
    QCoreApplication::processEvents();
}

void TestVideoFlow::cancelled_dialog_adds_nothing() {
    bool shown_in_front = false;
    QString shown_url;
    on_next_modal<VideoFormatDialog>([&](VideoFormatDialog* d) {
        shown_in_front = app->isVisible() && d->parentWidget() == app.get();
        shown_url = d->findChild<QLabel*>(QStringLiteral("url_label"))->text();
        d->findChild<QPushButton*>(QStringLiteral("cancel_button"))->click();
    });
    // Queued although no box should come: if one did, it would be recorded here and fail the check
    // below.
    SeenBox box;
    answer_box(&box, QStringLiteral("OK"));
    app->handle_new_video_url(media->url("/clip.mp4"));
    QVERIFY(shown_in_front);
    QCOMPARE(shown_url, media->url("/clip.mp4"));
    QVERIFY(app->download_list().empty());
    QVERIFY(app->download_list().jobs().empty());
    QVERIFY(!box.seen);
    QVERIFY(_cached_ffmpeg_path.isEmpty()); // no lookup was made
}

// Tells which formats may start without FFmpeg. The outcome follows the chosen format and not the
// media: 720p and 480p ask for the same master.m3u8, but only 480p starts. In the same way
// clip.m4a can be saved as m4a but not converted to mp3.
void TestVideoFlow::without_ffmpeg_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("starts");
    QTest::addColumn<QString>("final_name");
    QTest::newRow("best") << "best_mp4"
                          << "/clip.mp4" << false << "";
    QTest::newRow("720p") << "720p"
                          << "/master.m3u8" << false << "";
    QTest::newRow("480p") << "480p"
                          << "/master.m3u8" << true << "master.mp4";
    QTest::newRow("1080p") << "1080p"
                           << "/split.m3u8" << false << "";
    QTest::newRow("m4a") << "m4a"
                         << "/clip.m4a" << true << "clip.m4a";
    QTest::newRow("mp3") << "mp3"
                         << "/clip.m4a" << false << "";
}

void TestVideoFlow::without_ffmpeg() {
    QFETCH(QString, id);
    QFETCH(QString, path);
    QFETCH(bool, starts);
    QFETCH(QString, final_name);
    const QString url = media->url(path.toStdString());
    choose_format(id);
    SeenBox box;
    // Queued for both outcomes, so the starting formats also prove that they ask nothing.
    answer_box(&box, QStringLiteral("OK"));
    app->handle_new_video_url(url);
    if (!starts) {
        // No winget here: the manual prompt, and nothing after it.
        QVERIFY(box.seen);
        QCOMPARE(box.title, QStringLiteral("FFmpeg Required"));
        QCOMPARE(box.text, MANUAL_TEXT);
        QCOMPARE(box.format, Qt::RichText);
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.buttons, QStringList{"OK"});
        QVERIFY(app->download_list().empty());
        QVERIFY(app->download_list().jobs().empty());
        return;
    }
    QVERIFY(!box.seen);
    QCOMPARE(app->download_list().size(), size_t(1));
    VideoDownloadThread* worker = video_worker(*app, 0);
    QVERIFY(worker);
    // An empty path is how the worker is told that there is no FFmpeg.
    QVERIFY(worker->ffmpeg_path.isEmpty());
    QCOMPARE(worker->url, url);
    QCOMPARE(worker->download_path, downloads->path());
    QCOMPARE(app->download_list().active(), std::vector<DownloadId>{app->download_list().id_at(0)});
    QCOMPARE(text_of(*app, 0, "status"), QStringLiteral("Downloading"));
    // Until the real name is known, the row shows the format's label in brackets and the last part
    // of the URL. For "/clip.m4a", mid(1) drops the slash and the name ends in "] clip.m4a".
    QVERIFY(text_of(*app, 0, "filename").endsWith(QStringLiteral("] ") + path.mid(1)));
    // Runs the event loop while it waits, so the worker's reports can reach the row. The name that
    // yt-dlp gave the file then replaces the first one, as when master.m3u8 becomes master.mp4.
    QTRY_COMPARE_WITH_TIMEOUT(text_of(*app, 0, "status"), QStringLiteral("Completed"), 60000);
    QCOMPARE(text_of(*app, 0, "filename"), final_name);
    QVERIFY(QFileInfo::exists(downloads->filePath(final_name)));
    QVERIFY(app->download_list().active().empty());
}

// Starts one download per format in the same app. The newest stands at row 0, so each round checks
// that row while the list grows by one.
void TestVideoFlow::with_ffmpeg_every_format_gets_the_path() {
    use_programs({"yt-dlp", "ffmpeg", "ffprobe"});
    const QString ffmpeg = bin->file(QStringLiteral("ffmpeg"));
    for (size_t i = 0; i < FORMAT_OPTIONS.size(); ++i) {
        const FormatChoice& fmt = FORMAT_OPTIONS[i];
        choose_format(fmt.id);
        SeenBox box;
        answer_box(&box, QStringLiteral("Cancel"));
        app->handle_new_video_url(media->url("/slow.mp4"));
        QVERIFY2(!box.seen, qPrintable(fmt.id));
        QCOMPARE(app->download_list().size(), i + 1);
        QCOMPARE(text_of(*app, 0, "filename"), QLatin1Char('[') + fmt.label + QStringLiteral("] slow.mp4"));
        VideoDownloadThread* worker = video_worker(*app, 0);
        QVERIFY(worker);
        QCOMPARE(worker->ffmpeg_path, ffmpeg);
        QCOMPARE(worker->format_expr, fmt.format_expr);
        QCOMPARE(worker->is_audio_mp3, fmt.is_audio_mp3);
        worker->cancel(); // the slow clip need not finish
    }
    // Cancelling only asks a worker to stop. The event loop has not run since, and all the rows
    // are still expected to count as active.
    QCOMPARE(app->download_list().active().size(), FORMAT_OPTIONS.size());
}

void TestVideoFlow::display_name_cut_counts_characters() {
    use_programs({"yt-dlp", "ffmpeg", "ffprobe"});
    // "slow.mp4?" and 39 letters are 48 characters; two of the three wide ones still fit in 50.
    const QString wide = QString::fromUcs4(U"\U0001F3AC", 1);
    // The name has 9 + 39 + 2 = 50 characters. Each wide one takes two UTF-16 units, so the same
    // text is 52 units long, and a cut that counted units would lose one of them.
    const QString kept = QStringLiteral("slow.mp4?") + QString(39, u'a') + wide + wide;
    choose_format(QStringLiteral("best_mp4"));
    // The third wide character is the 51st and must be cut. Everything after the "?" is a query,
    // so the server still answers with slow.mp4.
    app->handle_new_video_url(media->url("/") + kept + wide);
    QCOMPARE(app->download_list().size(), size_t(1));
    QCOMPARE(text_of(*app, 0, "filename"), QStringLiteral("[Best Quality (MP4)] ") + kept);
    video_worker(*app, 0)->cancel(); // the slow clip need not finish
}

void TestVideoFlow::mp3_download_completes_with_the_converted_file() {
    use_programs({"yt-dlp", "ffmpeg", "ffprobe"});
    choose_format(QStringLiteral("mp3"));
    app->handle_new_video_url(media->url("/clip.m4a"));
    QCOMPARE(app->download_list().size(), size_t(1));
    QCOMPARE(text_of(*app, 0, "filename"), QStringLiteral("[MP3 192kbps *] clip.m4a"));
    QTRY_COMPARE_WITH_TIMEOUT(text_of(*app, 0, "status"), QStringLiteral("Completed"), 60000);
    QCOMPARE(text_of(*app, 0, "filename"), QStringLiteral("clip.mp3"));
    QCOMPARE(text_of(*app, 0, "filepath"), QDir(downloads->path()).filePath("clip.mp3"));

    // The next dialog opens at Best Quality again.
    int checked = -1;
    // checked starts at -1 and keeps that value if no dialog comes, so the 0 expected below also
    // proves that one was shown.
    on_next_modal<VideoFormatDialog>([&](VideoFormatDialog* d) {
        checked = d->button_group()->checkedId();
        d->reject();
    });
    app->handle_new_video_url(media->url("/clip.m4a"));
    QCOMPARE(checked, 0);
    QCOMPARE(app->download_list().size(), size_t(1));
}

void TestVideoFlow::a_failed_video_names_its_cause() {
    // A page with no video on it: the real yt-dlp refuses it, and the row says so in its words
    // rather than a general "failed".
    QFile page(media->media_path(QStringLiteral("page.html")));
    // Opening for writing empties the page first. The folder is shared, so the new text stays
    // there for later cases.
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("<html><body>no video here</body></html>");
    page.close();
    // 480p is a format that starts without FFmpeg, so yt-dlp itself gets to refuse the page.
    choose_format(QStringLiteral("480p"));
    app->handle_new_video_url(media->url("/page.html"));
    QTRY_COMPARE_WITH_TIMEOUT(text_of(*app, 0, "status"), QStringLiteral("Error"), 60000);
    const QModelIndex name = app->table_model().index(0, COL_FILENAME);
    // The row's detail has the cause without the "ERROR: " prefix, while the tooltip below keeps
    // the tool's words as they came.
    QCOMPARE(name.data(DetailRole).toString(),
             QStringLiteral("The download failed: Unsupported URL: ") + media->url("/page.html"));
    QVERIFY(name.data(Qt::ToolTipRole).toString().contains(QStringLiteral("ERROR: Unsupported URL: ")));
}

void TestVideoFlow::a_url_during_an_open_dialog_gets_its_own() {
    const QString first = media->url("/master.m3u8"), second = media->url("/clip.m4a");
    QString second_shown;
    size_t rows_after_second = 0, rows_when_second_shown = 0;
    int open_when_second_shown = 0;
    // Runs inside the first handle_new_video_url() call, with the first dialog still open. The
    // second call has to return without a dialog and without a row.
    on_next_modal<VideoFormatDialog>([&](VideoFormatDialog* outer) {
        // The second URL arrives while the first dialog waits: it waits its turn.
        app->handle_new_video_url(second);
        rows_after_second = app->download_list().size();
        outer->findChild<QAbstractButton*>(QStringLiteral("480p"))->click();
        outer->findChild<QPushButton*>(QStringLiteral("download_button"))->click();
    });
    on_next_modal<VideoFormatDialog>([&](VideoFormatDialog* inner) {
        second_shown = inner->findChild<QLabel*>(QStringLiteral("url_label"))->text();
        rows_when_second_shown = app->download_list().size();
        open_when_second_shown = app->prompts().open_count();
        inner->findChild<QAbstractButton*>(QStringLiteral("m4a"))->click();
        inner->findChild<QPushButton*>(QStringLiteral("download_button"))->click();
    });
    // Both dialogs are answered before this call returns: the waiting URL is taken up once the
    // first dialog has closed.
    app->handle_new_video_url(first);
    QCOMPARE(second_shown, second);
    QCOMPARE(rows_after_second, size_t(0));
    QCOMPARE(rows_when_second_shown, size_t(1)); // the first dialog had closed and started its download
    QCOMPARE(open_when_second_shown, 1);
    QCOMPARE(app->download_list().size(), size_t(2));
    // The later download stands on top, so the first URL is at row 1 and the second at row 0.
    QCOMPARE(video_worker(*app, 1)->url, first);
    QCOMPARE(video_worker(*app, 0)->url, second);
    QTRY_COMPARE_WITH_TIMEOUT(text_of(*app, 1, "status"), QStringLiteral("Completed"), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(text_of(*app, 0, "status"), QStringLiteral("Completed"), 60000);
    QCOMPARE(text_of(*app, 0, "filename"), QStringLiteral("clip.m4a"));
    QCOMPARE(text_of(*app, 1, "filename"), QStringLiteral("master.mp4"));
}

void TestVideoFlow::a_flood_of_video_urls_waits_in_a_bounded_list() {
    const std::size_t limit = PlindorApp::MAX_WAITING_VIDEO_URLS, extra = 7;
    QStringList shown;
    int most_open = 0;
    const auto note = [&](VideoFormatDialog* d) {
        shown << d->findChild<QLabel*>(QStringLiteral("url_label"))->text();
        most_open = std::max(most_open, app->prompts().open_count());
        d->reject();
    };
    QByteArray console;
    // The flood arrives while the first dialog is open. Of the limit + 7 URLs, the first ones fill
    // the waiting list and the last 7 find it full.
    on_next_modal<VideoFormatDialog>([&](VideoFormatDialog* d) {
        // Catches stderr only while the URLs are handed in, so the text holds the messages about
        // dropped URLs and no output from later dialogs.
        StderrCapture err;
        for (std::size_t i = 0; i < limit + extra; ++i)
            app->handle_new_video_url(media->url("/v" + std::to_string(i)));
        console = err.text();
        note(d);
    });
    // More handlers than dialogs that should come. If a dropped URL got a dialog after all, it
    // would be counted in shown instead of being rejected unnoticed.
    for (std::size_t i = 0; i < limit + extra; ++i)
        on_next_modal<VideoFormatDialog>(note);
    app->handle_new_video_url(media->url("/first"));

    // One dialog at a time: the first, then the waiting ones in their order; the extra ones dropped.
    QCOMPARE(std::size_t(shown.size()), 1 + limit);
    QCOMPARE(shown.first(), media->url("/first"));
    QCOMPARE(shown.at(1), media->url("/v0"));
    // The waiting URLs are numbered from 0, so the last one kept is limit - 1.
    QCOMPARE(shown.last(), media->url("/v" + std::to_string(limit - 1)));
    QCOMPARE(most_open, 1);
    QCOMPARE(console.count("Video URL dropped: "), qsizetype(extra));
    // One line for each dropped URL and no other output.
    QCOMPARE(console.count('\n'), qsizetype(extra));
    QVERIFY(!console.contains("/v")); // a URL may carry a password: it is not printed
    QVERIFY(app->download_list().empty());
    // The list is free again: the next URL gets its dialog at once.
    on_next_modal<VideoFormatDialog>(note);
    app->handle_new_video_url(media->url("/later"));
    QCOMPARE(shown.last(), media->url("/later"));
}

void TestVideoFlow::prompt_cancel_installs_nothing() {
    const QString record = local->filePath(QStringLiteral("ran"));
    qputenv("RECORD", record.toUtf8());
    winget_script("echo ran > \"$RECORD\"\nexit 0\n");
    choose_format(QStringLiteral("720p"));
    SeenBox box;
    answer_box(&box, QStringLiteral("Cancel"));
    app->handle_new_video_url(media->url("/master.m3u8"));
    QVERIFY(box.seen);
    QCOMPARE(box.text, WINGET_TEXT);
    QCOMPARE(box.format, Qt::RichText);
    // The extra parentheses keep the comma in the list from splitting the macro's arguments.
    QCOMPARE(box.buttons, (QStringList{"Install FFmpeg", "Cancel"}));
    QVERIFY(!app->_winget_thread);
    QVERIFY(!app->findChild<QProgressDialog*>());
    // Gives a process started by mistake the time to leave its mark before the file is looked for.
    QTest::qWait(50);
    QVERIFY(!QFile::exists(record));
    QVERIFY(app->download_list().empty());
}

void TestVideoFlow::installation_starts_the_waiting_download() {
    // The stand-in puts links to the real programs where winget keeps its packages.
    const QString package = local->filePath(QStringLiteral("Microsoft/WinGet/Packages/" FFMPEG_WINGET_ID
                                                           "_Microsoft.Winget.Source_8wekyb3d8bbwe/ff/bin"));
    // The script inherits the variable from this process, which saves quoting the path inside the
    // script.
    qputenv("PKG", package.toUtf8());
    winget_script("/bin/mkdir -p \"$PKG\" && /bin/ln -s /usr/bin/ffmpeg \"$PKG/ffmpeg\" && "
                  "/bin/ln -s /usr/bin/ffprobe \"$PKG/ffprobe\"\nexit 0\n");
    choose_format(QStringLiteral("mp3"));
    SeenBox box;
    answer_box(&box, QStringLiteral("Install FFmpeg"));
    app->handle_new_video_url(media->url("/clip.m4a"));
    QVERIFY(box.seen);
    QCOMPARE(box.text, WINGET_TEXT);
    // The busy dialog stands until the installer has answered.
    auto* busy = app->findChild<QProgressDialog*>();
    QVERIFY(busy);
    QCOMPARE(busy->windowTitle(), QStringLiteral("Installing FFmpeg"));
    QCOMPARE(busy->labelText(), QStringLiteral("Installing FFmpeg via winget..."));
    // A maximum of 0 makes QProgressDialog show a busy bar without a percentage.
    QCOMPARE(busy->maximum(), 0);
    QCOMPARE(busy->windowModality(), Qt::WindowModal);
    QVERIFY(busy->isVisible());
    // The download is held back until FFmpeg is there, and no row stands for it meanwhile.
    QVERIFY(app->download_list().empty());

    // The row appears once the installer has ended and the new program has been found, with no
    // second request from the user.
    QTRY_COMPARE_WITH_TIMEOUT(app->download_list().size(), size_t(1), 20000);
    QVERIFY(!app->findChild<QProgressDialog*>());
    const QString installed = package + QStringLiteral("/ffmpeg");
    QCOMPARE(_cached_ffmpeg_path, installed);
    QCOMPARE(video_worker(*app, 0)->ffmpeg_path, installed);
    QTRY_COMPARE_WITH_TIMEOUT(text_of(*app, 0, "status"), QStringLiteral("Completed"), 60000);
    QCOMPARE(text_of(*app, 0, "filename"), QStringLiteral("clip.mp3"));
}

void TestVideoFlow::installation_failure_shows_the_reason() {
    // The spaces around the message are there on purpose: the box must show it trimmed.
    winget_script("echo '  Installer hash does not match.  ' >&2\nexit 1\n");
    choose_format(QStringLiteral("1080p"));
    SeenBox prompt, failure;
    answer_box(&prompt, QStringLiteral("Install FFmpeg"));
    app->handle_new_video_url(media->url("/split.m3u8"));
    QVERIFY(prompt.seen);
    // Queued only now, because this box comes from the event loop after the script has failed,
    // while the prompt was answered inside the call above.
    answer_box(&failure, QStringLiteral("OK"));
    QTRY_VERIFY_WITH_TIMEOUT(failure.seen, 20000);
    QCOMPARE(failure.title, QStringLiteral("FFmpeg Installation Failed"));
    QCOMPARE(failure.text,
             QStringLiteral("Could not install FFmpeg:\n\nInstaller hash does not match.\n\nPlease "
                            "install it manually and restart QLR."));
    // The reason is a tool's own output. As plain text, any markup in it is shown and not
    // interpreted.
    QCOMPARE(failure.format, Qt::PlainText);
    QCOMPARE(failure.icon, QMessageBox::Warning);
    QTRY_VERIFY(!app->findChild<QProgressDialog*>());
    QVERIFY(app->download_list().empty());
    QVERIFY(!app->_winget_thread);
    QVERIFY(_cached_ffmpeg_path.isEmpty());
}

void TestVideoFlow::second_request_joins_the_running_installation_data() {
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("installed: both start") << true;
    QTest::newRow("failed: both dropped with one message") << false;
}

void TestVideoFlow::second_request_joins_the_running_installation() {
    QFETCH(bool, succeeds);
    // Here ffmpeg lies directly in the package folder and not in a folder below it as in the
    // earlier case, so the search has to cope with both depths.
    const QString package =
        local->filePath(QStringLiteral("Microsoft/WinGet/Packages/" FFMPEG_WINGET_ID "_x"));
    const QString runs = local->filePath(QStringLiteral("runs"));
    qputenv("PKG", package.toUtf8());
    qputenv("RUNS", runs.toUtf8());
    // The first request's installation is still running when the second one asks.
    winget_script(succeeds ? "echo run >> \"$RUNS\"\n/bin/sleep 1\n/bin/mkdir -p \"$PKG\" && /bin/ln -s "
                             "/usr/bin/ffmpeg \"$PKG/ffmpeg\"\nexit 0\n"
                           : "echo run >> \"$RUNS\"\n/bin/sleep 1\necho 'network down' >&2\nexit 1\n");
    // Both requests get their own prompt and both accept it. The script sleeps for a second, so
    // the second acceptance meets an installation that is still running.
    for (const char* id : {"mp3", "720p"}) {
        choose_format(QLatin1String(id));
        SeenBox prompt;
        answer_box(&prompt, QStringLiteral("Install FFmpeg"));
        app->handle_new_video_url(media->url("/slow.mp4"));
        QVERIFY(prompt.seen);
    }
    QVERIFY(app->_winget_thread);
    QCOMPARE(app->findChildren<QProgressDialog*>().size(), 1);

    int failure_boxes = 0;
    QString failure_text;
    // Queues itself again each time it is used. That works because a handler is taken off the list
    // before it runs.
    std::function<void()> count_failures = [&] {
        on_next_modal<QMessageBox>([&](QMessageBox* box) {
            ++failure_boxes;
            failure_text = box->text();
            count_failures(); // a second box would be caught as well
            box->accept();
        });
    };
    count_failures();
    if (succeeds)
        QTRY_COMPARE_WITH_TIMEOUT(app->download_list().size(), size_t(2), 20000);
    else
        QTRY_COMPARE_WITH_TIMEOUT(failure_boxes, 1, 20000);
    QTRY_VERIFY(!app->findChild<QProgressDialog*>());
    QVERIFY(!app->_winget_thread);
    // Lets a late second message arrive before the boxes are counted.
    QCoreApplication::processEvents();
    QFile f(runs);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("run\n")); // one installation for both

    if (!succeeds) {
        QCOMPARE(failure_boxes, 1);
        QCOMPARE(failure_text,
                 QStringLiteral("Could not install FFmpeg:\n\nnetwork down\n\nPlease install it manually "
                                "and restart QLR."));
        QVERIFY(app->download_list().empty());
        return;
    }
    // Success must show no message, though a handler was waiting to catch one.
    QCOMPARE(failure_boxes, 0);
    // Both waiting downloads started, the older first (so it now stands lower).
    QCOMPARE(video_worker(*app, 1)->format_expr, FORMAT_OPTIONS[5].format_expr);
    // mp3 was asked for first and is entry 5 of the options, now at row 1. 720p came second and is
    // entry 1, at row 0.
    QCOMPARE(video_worker(*app, 0)->format_expr, FORMAT_OPTIONS[1].format_expr);
    for (int row : {0, 1}) {
        // Both workers get the path found after the single installation. They are cancelled next,
        // since the slow clip need not finish.
        QCOMPARE(video_worker(*app, row)->ffmpeg_path, package + QStringLiteral("/ffmpeg"));
        video_worker(*app, row)->cancel();
    }
}

// Makes a full QApplication, which the window, its dialogs and its message boxes need.
QTEST_MAIN(TestVideoFlow)
#include "tst_video_flow.moc"
