// Our own yt-dlp: the daily check, the check a failed video asks for, and that video's one retry.
#include "app/plindor_app.h"

#include "app/held_thread.h"
#include "prefs/setting_keys.h"
#include "video/yt_dlp_tool.h"

#include <QDate>
#include <QDateTime>
#include <algorithm>
#include <cstdio>
#include <utility>

void PlindorApp::_check_video_tool(bool needed) {
    if (setting(settings, setting_keys::YT_DLP_USE_SYSTEM) || _video_tool_updater)
        return;
    if (!needed &&
        setting(settings, setting_keys::YT_DLP_LAST_CHECK) == QDate::currentDate().toString(Qt::ISODate))
        return;
    YtDlpUpdateRequest request;
    request.release = video_tool_release;
    request.target = own_yt_dlp_path();
    request.file_name = YT_DLP_EXE_NAME;
    auto* updater = new YtDlpUpdater(std::move(request));
    // The result arrives queued from the updater's thread.
    connect(updater, &YtDlpUpdater::update_done, this, &PlindorApp::_on_video_tool_checked);
    hold_until_finished(this, updater, &PlindorApp::_video_tool_updater,
                        [](YtDlpUpdater* t) { t->request_stop(); });
    updater->start();
}

bool PlindorApp::_retry_video_after_tool_update(DownloadId id, const DownloadFailure& failure) {
    const DownloadEntry* entry = _downloads.find(id);
    if (!entry || !entry->job || !failure.tool_update_may_help ||
        setting(settings, setting_keys::YT_DLP_USE_SYSTEM) ||
        std::find(_video_tool_retried.begin(), _video_tool_retried.end(), id) != _video_tool_retried.end())
        return false;
    _video_tool_retried.push_back(id);
    // The row keeps saying "Downloading" while the check runs; the failure shows only if it stands.
    _waiting_for_video_tool.push_back({id, entry->job, failure.technical});
    _check_video_tool(true);
    return true;
}

void PlindorApp::_on_video_tool_checked(const YtDlpUpdateResult& result) {
    using Outcome = YtDlpUpdateResult::Outcome;
    switch (result.outcome) {
    case Outcome::Installed:
        std::fprintf(stderr, "yt-dlp %s installed\n", qUtf8Printable(result.version));
        break;
    case Outcome::Refused:
        std::fprintf(stderr, "yt-dlp update refused: %s\n", qUtf8Printable(result.detail));
        break;
    case Outcome::Unavailable:
    case Outcome::Failed:
        std::fprintf(stderr, "yt-dlp update failed: %s\n", qUtf8Printable(result.detail));
        break;
    case Outcome::Current:
    case Outcome::Stopped:
        break;
    }
    if (result.outcome == Outcome::Installed)
        _video_tool_installed_at = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // The day's check is done once the release answered; without an answer the next chance tries again.
    if (result.outcome == Outcome::Installed || result.outcome == Outcome::Current ||
        result.outcome == Outcome::Refused) {
        settings[setting_keys::YT_DLP_LAST_CHECK.key] =
            QDate::currentDate().toString(Qt::ISODate).toStdString();
        save_settings(settings_file, settings);
    }

    const std::vector<WaitingForVideoTool> waiting = std::exchange(_waiting_for_video_tool, {});
    for (const WaitingForVideoTool& w : waiting) {
        // A download deleted meanwhile, or started afresh, is no longer this one's to try again.
        const DownloadJob* failed = w.job.data();
        if (!failed || !_manager.holds(w.id, failed))
            continue;
        // Also a copy that came while it ran (the day's check, started beside it) gets its chance.
        if (result.outcome != Outcome::Installed &&
            _video_tool_installed_at <= failed->progress().start_time) {
            _manager.download_error(w.id, w.message);
            continue;
        }
        _manager.run_video_again(w.id);
    }
}
