// A new address for an unfinished download ("Change address...", a browser's download of the same
// file): the download runs again from it, its saved bytes continued only when the transfer finds
// that it serves the same file; otherwise the user decides between starting over and keeping the
// download as it was.
#include "downloads/download_manager.h"

#include "downloads/download_record.h"

bool DownloadManager::can_change_address(const DownloadEntry& entry) const {
    return has_partial_files(entry) &&
           (entry.status == DownloadStatus::Paused || entry.status == DownloadStatus::Error);
}

bool DownloadManager::change_address(DownloadId id, const QString& given_url,
                                     std::optional<std::vector<std::string>> headers) {
    const DownloadEntry* entry = _list.find(id);
    if (!entry || !can_change_address(*entry))
        return false;
    // A login inside the URL is used, never kept with it, as for an added download.
    const qlr_http::UrlLogin split = qlr_http::split_url_login(given_url.trimmed().toStdString());
    const QString url = QString::fromStdString(split.url);
    const QString old_url = record_text(entry->record, "url");
    if (url.isEmpty() || url == old_url)
        return false;
    AddressChange change;
    change.url = url;
    change.status = *entry->status;
    if (const DownloadFailure* failure = entry->failure())
        change.failure = *failure;
    change.request_headers = entry->transfer.request_headers;
    change.login = entry->transfer.login;
    _list.set_address_change(id, change);
    if (headers)
        _list.set_request_headers(id, std::move(*headers));
    else if (qlr_http::origin_of(url.toStdString()) != qlr_http::origin_of(old_url.toStdString()))
        // A browser's session belongs to its site and goes to no other.
        _list.set_request_headers(id, {});
    _list.set_login(id, split.user.empty() ? qlr_http::Login{} : qlr_http::Login{split.user, split.password});

    DownloadJob* job = entry->job;
    if (job && job->is_running()) {
        // Paused in this run: its job saves its progress and ends first, so the new one finds it.
        job->cancel();
        connect(job, &DownloadJob::job_ended, this, [this, id, job] {
            const DownloadEntry* still = _list.find(id);
            if (still && still->job == job && still->transfer.new_address)
                retry(id);
        });
        return true;
    }
    return retry(id);
}

bool DownloadManager::_answer_other_file(DownloadId id, const DownloadFailure& failure) {
    const DownloadEntry* entry = _list.find(id);
    if (!entry || failure.kind != FailureKind::OtherFile || !entry->transfer.new_address)
        return false;
    const AddressChange change = *entry->transfer.new_address;
    // The question runs its own event loop: the download may be gone when it closes.
    const bool start_over = _other_file_prompt && _other_file_prompt(id, failure);
    if (!_list.find(id))
        return true;
    if (start_over) {
        AddressChange again = change;
        again.start_over = true;
        _list.set_address_change(id, again);
        _start_http(id);
        return true;
    }
    // Kept as it was: the old address, its session and its state; the saved bytes never changed.
    _list.set_address_change(id, std::nullopt);
    _list.set_request_headers(id, change.request_headers);
    _list.set_login(id, change.login);
    if (change.status == DownloadStatus::Error)
        _list.fail(id, change.failure.value_or(DownloadFailure{}));
    else
        _list.hold_paused(id);
    emit records_changed();
    check_queue();
    emit activity_changed();
    return true;
}
