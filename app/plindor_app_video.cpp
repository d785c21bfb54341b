// The video flow: format choice, FFmpeg prompt and installation, and the start of a video worker.
#include "app/plindor_app.h"

#include "translations/translations.h"
#include "video/ffmpeg_locator.h"
#include "video/video_format_dialog.h"
#include "video/winget_installer.h"

#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>

namespace {

// A catalogue text as rich text: escaped, its line breaks kept.
QString rich(const QString& key) {
    return _t(key).toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

} // namespace

void PlindorApp::handle_new_video_url(const QString& url) {
    if (_choosing_video_format) {
        // One format choice at a time: a flood of video URLs must not stack up dialogs.
        if (_waiting_video_urls.size() < MAX_WAITING_VIDEO_URLS)
            _waiting_video_urls.push_back(url);
        else
            std::fprintf(stderr, "Video URL dropped: %zu already wait for a format choice\n",
                         _waiting_video_urls.size());
        return;
    }
    _choosing_video_format = true;
    _choose_video_format(url);
    while (!_waiting_video_urls.empty()) {
        const QString next = _waiting_video_urls.front();
        _waiting_video_urls.pop_front();
        _choose_video_format(next);
    }
    _choosing_video_format = false;
}

void PlindorApp::_choose_video_format(const QString& url) {
    show();
    _bring_to_front();

    VideoFormatDialog dialog(url, this);
    const int result = _prompts.exec(dialog);
    const FormatChoice fmt = dialog.chosen;
    if (result != QDialog::Accepted || fmt.empty())
        return;

    if (fmt.needs_ffmpeg && get_ffmpeg_path().isEmpty()) {
        _prompt_ffmpeg_then_start(url, fmt);
        return;
    }
    _start_video_download(url, fmt, get_ffmpeg_path());
}

void PlindorApp::_start_video_download(const QString& url, const FormatChoice& fmt,
                                       const QString& ffmpeg_path) {
    // Never queued, even at the limit; while it runs it takes one of the slots the queue counts.
    _manager.start_video(url, fmt.label, fmt.format_expr, fmt.is_audio_mp3, ffmpeg_path);
    _check_video_tool(false);
}

void PlindorApp::_prompt_ffmpeg_then_start(const QString& url, const FormatChoice& fmt) {
    const bool has_winget = !QStandardPaths::findExecutable(QStringLiteral("winget")).isEmpty();
    QMessageBox box(this);
    box.setWindowTitle(_t(QStringLiteral("ffmpeg_title")));
    box.setIcon(QMessageBox::Information);
    box.setTextFormat(Qt::RichText);
    const QString needed =
        QStringLiteral("<b>") + rich(QStringLiteral("ffmpeg_needed")) + QStringLiteral("</b><br><br>");
    if (has_winget) {
        box.setText(needed + rich(QStringLiteral("ffmpeg_auto")));
        QPushButton* install = box.addButton(_t(QStringLiteral("ffmpeg_install")), QMessageBox::AcceptRole);
        box.addButton(_t(QStringLiteral("btn_cancel")), QMessageBox::RejectRole);
        _prompts.exec(box);
        if (box.clickedButton() != install)
            return;
        _run_winget_install(url, fmt);
        return;
    }
    box.setText(
        needed + rich(QStringLiteral("ffmpeg_manual")) + QStringLiteral("<br>") +
        QStringLiteral("<code style=\"background:#f0f0f0;color:#1f2329;padding:4px;\">winget install ") +
        QStringLiteral(FFMPEG_WINGET_ID) + QStringLiteral("</code>") + QStringLiteral("<br><br>") +
        rich(QStringLiteral("ffmpeg_manual_after")));
    box.addButton(_t(QStringLiteral("btn_ok")), QMessageBox::AcceptRole);
    _prompts.exec(box);
}

void PlindorApp::_run_winget_install(const QString& url, const FormatChoice& fmt) {
    if (_winget_thread) {
        // One installation at a time: this download waits for the running one's result.
        _winget_thread->waiting.emplace_back(url, fmt);
        return;
    }

    auto* progress = new QProgressDialog(_t(QStringLiteral("ffmpeg_installing")), QString(), 0, 0, this);
    progress->setCancelButton(nullptr);
    progress->setWindowTitle(_t(QStringLiteral("ffmpeg_installing_title")));
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(0);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->show();
    _winget_progress = progress;

    // No parent: the installer thread must live until it ends, even if the window goes first.
    auto* installer = new WingetInstaller(WingetInstaller::DEFAULT_TIMEOUT_MS, nullptr);
    installer->waiting.emplace_back(url, fmt);
    _winget_thread = installer;
    // The installer's result arrives queued on the GUI thread.
    connect(installer, &WingetInstaller::install_finished, this,
            [this, installer](bool success, const QString& result) {
                const auto waiting = std::move(installer->waiting);
                installer->waiting.clear();
                if (_winget_thread == installer)
                    _winget_thread = nullptr;
                if (waiting.empty())
                    return;
                if (!success) {
                    // One failure box drops every download that waited for this installation.
                    _on_winget_done(false, result, waiting.front().first, waiting.front().second);
                    return;
                }
                for (const auto& [waiting_url, waiting_fmt] : waiting)
                    _on_winget_done(true, result, waiting_url, waiting_fmt);
            });
    connect(installer, &QThread::finished, installer, &QObject::deleteLater);
    installer->start();
}

void PlindorApp::_on_winget_done(bool success, const QString& result, const QString& url,
                                 const FormatChoice& fmt) {
    if (_winget_progress) {
        _winget_progress->close();
        delete _winget_progress;
    }
    if (success) {
        _cached_ffmpeg_path = result;
        _start_video_download(url, fmt, result);
        return;
    }
    // The installer's own two texts read in the chosen language; winget's output stays as it came.
    QString reason = result;
    if (result == QLatin1String("Installation timed out."))
        reason = _t(QStringLiteral("ffmpeg_timed_out"));
    else if (result == QLatin1String("winget failed"))
        reason = _t(QStringLiteral("ffmpeg_winget_failed"));
    QMessageBox box(QMessageBox::Warning, _t(QStringLiteral("ffmpeg_failed_title")),
                    _t(QStringLiteral("ffmpeg_failed"), {{QStringLiteral("message"), reason}}),
                    QMessageBox::Ok, this);
    // The reason can be winget's own output: never read as markup.
    box.setTextFormat(Qt::PlainText);
    _prompts.exec(box);
}
