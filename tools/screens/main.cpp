// qlr-screens OUT_DIR LANGUAGE THEME: saves PNGs of the settings dialog's pages, the video format
// dialog, a removal question with Qt's own buttons and the clipboard prompt card, built by the
// program's own classes in one language and theme, the buttons dressed as the window dresses them.
// The screenshot script runs it beside the real window; a review aid, not a test.
#include "intake/download_prompt_bubble.h"
#include "prefs/settings_dialog.h"
#include "theme/icons.h"
#include "theme/stylesheet.h"
#include "translations/qt_translations.h"
#include "translations/translations.h"
#include "video/video_format_dialog.h"

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QMessageBox>
#include <QTest>
#include <cstdio>

namespace {

bool save(QWidget& widget, const QString& path) {
    widget.show();
    if (!QTest::qWaitForWindowExposed(&widget))
        QTest::qWait(300); // offscreen platforms expose nothing; give layouts a moment instead
    QTest::qWait(150);
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "saved" : "could not save", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s OUT_DIR LANGUAGE THEME\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString code = QString::fromLocal8Bit(argv[2]);
    const QString theme = QString::fromLocal8Bit(argv[3]);
    if (!is_language_code(code) || (theme != QLatin1String("light") && theme != QLatin1String("dark"))) {
        std::fprintf(stderr, "unknown language or theme: %s %s\n", argv[2], argv[3]);
        return 2;
    }
    set_current_language(code);
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    install_qt_translations(code);
    QDir().mkpath(out);
    const QString suffix = QStringLiteral("_%1_%2.png").arg(theme, code);
    auto file = [&](const char* view) { return QDir(out).filePath(QLatin1String(view) + suffix); };

    // Stands in for the main window, which carries the theme for every dialog it parents.
    QWidget host;
    host.setStyleSheet(load_stylesheet(theme + QStringLiteral("_theme.qss")));
    bool ok = true;

    Settings settings{{"theme", theme.toStdString()},
                      {"download_path", QDir::home().filePath(QStringLiteral("Downloads")).toStdString()},
                      {"num_threads", 8},
                      {"concurrent_downloads", 3},
                      {"clipboard_monitor", true},
                      {"language", code.toStdString()}};
    // The browser row as a user with two browsers, one of them set up, sees it.
    BrowserIntegration browsers;
    browsers.state = [] {
        return std::vector<BrowserIntegration::Browser>{{QStringLiteral("Chromium"), true, true},
                                                        {QStringLiteral("Firefox"), false, false}};
    };
    browsers.install = browsers.remove = [] { return QString(); };
    SettingsDialog dialog(settings, &host, browsers);
    ok &= save(dialog, file("settings_general"));
    dialog._nav->setCurrentRow(1);
    ok &= save(dialog, file("settings_downloads"));
    dialog.close();

    // The window runs every dialog through its prompts, which give the buttons the drawn icons.
    const bool dark = theme == QLatin1String("dark");
    VideoFormatDialog video(QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"), &host);
    dress_dialog_buttons(video, dark);
    ok &= save(video, file("video"));
    video.close();

    QMessageBox question(QMessageBox::Question, _t("dlg_remove_title"), _tn("dlg_remove_msg", 3),
                         QMessageBox::Yes | QMessageBox::No, &host);
    dress_dialog_buttons(question, dark);
    ok &= save(question, file("question"));
    question.close();

    // The card keeps its own look in both themes, so one picture per language tells all.
    if (theme == QLatin1String("light")) {
        DownloadPromptBubble card(QStringLiteral("https://downloads.example.org/releases/"
                                                 "quillary-sample-installer-2.5.exe"));
        ok &= save(card, QDir(out).filePath(QStringLiteral("card_%1.png").arg(code)));
    }
    return ok ? 0 : 1;
}
