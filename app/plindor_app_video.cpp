// The video flow: format choice, FFmpeg prompt and installation, and the start of a video worker.
#include "app/plindor_app.h"

#include "app/text_formats.h"
#include "video/ffmpeg_locator.h"
#include "video/video_download_thread.h"
#include "video/video_format_dialog.h"
#include "video/winget_installer.h"

#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <algorithm>

namespace {

constexpr int STATUS_COLUMN = 3;

QString video_display_name(const QString& url, const FormatChoice& fmt) {
    // Counted in characters, not UTF-16 units, so a cut never splits a surrogate pair.
    const QList<uint> tail = url.mid(url.lastIndexOf(QLatin1Char('/')) + 1).toUcs4();
    return QLatin1Char('[') + fmt.label + QStringLiteral("] ") +
           QString::fromUcs4(reinterpret_cast<const char32_t*>(tail.constData()),
                             std::min<qsizetype>(tail.size(), 50));
}

} // namespace

void PlindorApp::handle_new_video_url(const QString& url) {
    show();
    _bring_to_front();

    // Heap-held and watched: the nested event loop may outlive either side.
    QPointer<VideoFormatDialog> dialog = new VideoFormatDialog(url, this);
    const int result = dialog->exec();
    if (!dialog)
        return;
    const FormatChoice fmt = dialog->chosen;
    delete dialog;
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
    DownloadRecord record = DownloadRecord::object();
    record["url"] = url.toStdString();
    record["filename"] = video_display_name(url, fmt).toStdString();
    record["status"] = "Downloading";
    record["size"] = 0;
    record["filepath"] = "";
    record["date_added"] = iso_timestamp_now().toStdString();
    _insert_at_top(record);

    auto* worker = new VideoDownloadThread(url, 0, _download_folder(), fmt.format_expr, fmt.is_audio_mp3,
                                           ffmpeg_path, nullptr);
    _connect_worker_events(worker);
    threads[0] = worker;
    active_downloads.push_back(0);
    // The worker runs on its own thread from here; its events come back queued.
    worker->start();
    update_status_bar();
}

void PlindorApp::_on_video_started(int row) {
    // The record already says "Downloading"; the cell gets the key, never a translated text.
    if (QTableWidgetItem* item = table->item(row, STATUS_COLUMN))
        item->setText(QStringLiteral("Downloading"));
    _set_row_color(row, QStringLiteral("Downloading"));
}

void PlindorApp::_prompt_ffmpeg_then_start(const QString& url, const FormatChoice& fmt) {
    const bool has_winget = !QStandardPaths::findExecutable(QStringLiteral("winget")).isEmpty();
    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("FFmpeg Required"));
    box.setIcon(QMessageBox::Information);
    box.setTextFormat(Qt::RichText);
    if (has_winget) {
        box.setText(QStringLiteral("<b>FFmpeg is required for this format.</b><br><br>"
                                   "FFmpeg will be installed automatically via winget.<br>"
                                   "This may take 1-2 minutes and requires an internet connection."));
        QPushButton* install = box.addButton(QStringLiteral("Install FFmpeg"), QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        box.exec();
        if (box.clickedButton() != install)
            return;
        _run_winget_install(url, fmt);
        return;
    }
    box.setText(QStringLiteral(
                    "<b>FFmpeg is required for this format.</b><br><br>Please install FFmpeg manually:<br>") +
                QStringLiteral("<code style=\"background:#f0f0f0;padding:4px;\">winget install ") +
                QStringLiteral(FFMPEG_WINGET_ID) + QStringLiteral("</code>") +
                QStringLiteral("<br><br>After installation, restart QLR and try again."));
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.exec();
}

void PlindorApp::_run_winget_install(const QString& url, const FormatChoice& fmt) {
    if (_winget_thread) {
        // One installation at a time: this download waits for the running one's result.
        _winget_thread->waiting.emplace_back(url, fmt);
        return;
    }

    auto* progress =
        new QProgressDialog(QStringLiteral("Installing FFmpeg via winget..."), QString(), 0, 0, this);
    progress->setCancelButton(nullptr);
    progress->setWindowTitle(QStringLiteral("Installing FFmpeg"));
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
    QMessageBox box(QMessageBox::Warning, QStringLiteral("FFmpeg Installation Failed"),
                    QStringLiteral("Could not install FFmpeg:\n\n") + result +
                        QStringLiteral("\n\nPlease install it manually and restart QLR."),
                    QMessageBox::Ok, this);
    // The reason can be winget's own output: never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
