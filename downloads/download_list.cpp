#include "downloads/download_list.h"

#include <algorithm>

namespace {

std::optional<DownloadStatus> status_of(const DownloadRecord& record) {
    const auto it = record.find("status");
    if (it == record.end() || !it->is_string())
        return std::nullopt;
    return status_from_key(std::string_view(it->get_ref<const std::string&>()));
}

// A finished record's bar is full; a record without a status text reads "Completed" in the table.
ProgressState initial_progress(const DownloadRecord& record) {
    ProgressState progress;
    const auto it = record.find("status");
    const bool other = it != record.end() && it->is_string() &&
                       it->get_ref<const std::string&>() != status_key(DownloadStatus::Completed);
    progress.value = other ? 0 : 100;
    return progress;
}

bool is_running_status(const std::optional<DownloadStatus>& status) {
    return status == DownloadStatus::Waiting || status == DownloadStatus::Downloading ||
           status == DownloadStatus::Paused;
}

template <typename Container> void erase_id(Container& ids, DownloadId id) {
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
}

// The bar keeps its value and stands still; nothing flows any more.
void stand_still(ProgressState& progress) {
    progress.busy = false;
    progress.speed = progress.time_left = QStringLiteral("--");
    progress.speed_value = 0;
    progress.seconds_left = -1;
    progress.phase = JobPhase::Transferring;
    progress.phase_seconds = -1;
}

} // namespace

DownloadList::DownloadList(QObject* parent) : QObject(parent) {}

void DownloadList::load(DownloadHistory records) {
    emit about_to_reset();
    _entries.clear();
    _queue.clear();
    _active.clear();
    _counts.fill(0);
    _entries.reserve(records.size());
    // The file lists the newest first; storage holds the oldest first.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        DownloadEntry entry;
        entry.id = _next_id++;
        entry.record = std::move(*it);
        entry.status = status_of(entry.record);
        entry.progress = initial_progress(entry.record);
        count_record(entry, +1);
        _entries.push_back(std::move(entry));
    }
    emit reset_done();
}

DownloadId DownloadList::add(DownloadRecord record, TransferSetup transfer) {
    std::vector<NewEntry> one;
    one.push_back({std::move(record), std::move(transfer)});
    return add_all(std::move(one)).front();
}

std::vector<DownloadId> DownloadList::add_all(std::vector<NewEntry> entries) {
    std::vector<DownloadId> ids;
    if (entries.empty())
        return ids;
    ids.reserve(entries.size());
    emit about_to_add(int(entries.size()));
    for (NewEntry& given : entries) {
        DownloadEntry entry;
        entry.id = _next_id++;
        entry.record = std::move(given.record);
        entry.transfer = std::move(given.transfer);
        entry.status = status_of(entry.record);
        entry.progress = initial_progress(entry.record);
        count_record(entry, +1);
        ids.push_back(entry.id);
        _entries.push_back(std::move(entry));
    }
    emit added();
    return ids;
}

DownloadEntry* DownloadList::find_mutable(DownloadId id) {
    const auto it = std::lower_bound(_entries.begin(), _entries.end(), id,
                                     [](const DownloadEntry& e, DownloadId key) { return e.id < key; });
    return it != _entries.end() && it->id == id ? &*it : nullptr;
}

const DownloadEntry* DownloadList::find(DownloadId id) const {
    return const_cast<DownloadList*>(this)->find_mutable(id);
}

int DownloadList::row_of(DownloadId id) const {
    const DownloadEntry* entry = find(id);
    return entry ? row_of_index(std::size_t(entry - _entries.data())) : -1;
}

DownloadId DownloadList::id_at(int row) const {
    if (row < 0 || std::size_t(row) >= _entries.size())
        return 0;
    return at(row).id;
}

void DownloadList::enqueue(DownloadId id) {
    if (find(id) && std::find(_queue.begin(), _queue.end(), id) == _queue.end())
        _queue.push_back(id);
}

std::optional<DownloadId> DownloadList::take_next_start(int limit,
                                                        const std::function<bool(DownloadId)>& ready) {
    if (_active.size() >= std::size_t(std::max(limit, 1)))
        return std::nullopt;
    for (auto it = _queue.begin(); it != _queue.end(); ++it)
        if (!ready || ready(*it)) {
            const DownloadId next = *it;
            _queue.erase(it);
            return next;
        }
    return std::nullopt;
}

void DownloadList::start(DownloadId id, DownloadJob* job) {
    DownloadEntry* entry = find_mutable(id);
    if (!entry)
        return;
    erase_id(_queue, id);
    if (std::find(_active.begin(), _active.end(), id) == _active.end())
        _active.push_back(id);
    entry->job = job;
    entry->run = std::make_unique<DownloadRun>(); // a new run: a new meter, no failure
    // Nothing has come from the server yet; the refresh tells how long it takes.
    entry->progress.phase = JobPhase::Connecting;
    entry->progress.phase_seconds = -1;
    if (entry->status == DownloadStatus::Queued)
        set_status(*entry, DownloadStatus::Waiting);
    announce(*entry, Change::Status);
}

std::vector<DownloadId>
DownloadList::requeue_interrupted(const std::function<bool(const DownloadEntry&)>& resumable) {
    std::vector<DownloadId> running, queued;
    // Storage holds the oldest first.
    for (DownloadEntry& entry : _entries) {
        const bool interrupted = entry.status == DownloadStatus::Waiting ||
                                 entry.status == DownloadStatus::Downloading ||
                                 entry.status == DownloadStatus::Queued;
        if (!interrupted || entry.job || std::find(_queue.begin(), _queue.end(), entry.id) != _queue.end())
            continue;
        if (!resumable(entry)) {
            set_status(entry, DownloadStatus::Error);
            announce(entry, Change::Status);
        } else if (entry.status == DownloadStatus::Queued) {
            queued.push_back(entry.id);
        } else {
            running.push_back(entry.id);
        }
    }
    running.insert(running.end(), queued.begin(), queued.end());
    for (DownloadId id : running) {
        DownloadEntry& entry = *find_mutable(id);
        if (entry.status != DownloadStatus::Queued) {
            set_status(entry, DownloadStatus::Queued);
            announce(entry, Change::Status);
        }
        _queue.push_back(id);
    }
    return running;
}

bool DownloadList::set_folder(DownloadId id, const QString& folder) {
    DownloadEntry* entry = find_mutable(id);
    if (!entry)
        return false;
    entry->transfer.folder = folder;
    return true;
}

bool DownloadList::set_speed_limit(DownloadId id, std::int64_t bytes_per_second) {
    DownloadEntry* entry = find_mutable(id);
    if (!entry)
        return false;
    entry->transfer.speed_limit = std::max<std::int64_t>(bytes_per_second, 0);
    return true;
}

bool DownloadList::set_connection(DownloadId id, std::optional<ConnectionChoice> choice) {
    DownloadEntry* entry = find_mutable(id);
    if (!entry)
        return false;
    entry->transfer.connection = std::move(choice);
    return true;
}

bool DownloadList::set_login(DownloadId id, qlr_http::Login login) {
    DownloadEntry* entry = find_mutable(id);
    if (!entry)
        return false;
    entry->transfer.login = std::move(login);
    return true;
}

bool DownloadList::set_video_format(DownloadId id, const VideoFormat& format) {
    DownloadEntry* entry = find_mutable(id);
    if (!entry)
        return false;
    entry->transfer.video = format;
    return true;
}

bool DownloadList::set_request_headers(DownloadId id, std::vector<std::string> headers) {
    DownloadEntry* entry = find_mutable(id);
    if (!entry)
        return false;
    entry->transfer.request_headers = std::move(headers);
    return true;
}

bool DownloadList::set_address_change(DownloadId id, std::optional<AddressChange> change) {
    DownloadEntry* entry = find_mutable(id);
    if (!entry)
        return false;
    entry->transfer.new_address = std::move(change);
    return true;
}

bool DownloadList::take_address(DownloadId id, const QString& url) {
    DownloadEntry* entry = find_mutable(id);
    if (!entry)
        return false;
    entry->transfer.new_address.reset();
    entry->record["url"] = url.toStdString();
    announce(*entry, Change::Record);
    return true;
}

bool DownloadList::mark_started(DownloadId id) {
    DownloadEntry* entry = find_mutable(id);
    if (!entry || entry->status != DownloadStatus::Waiting)
        return false;
    set_status(*entry, DownloadStatus::Downloading);
    announce(*entry, Change::Status);
    return true;
}

bool DownloadList::set_paused(DownloadId id, bool paused) {
    DownloadEntry* entry = find_mutable(id);
    if (!entry || !is_running_status(entry->status))
        return false;
    set_status(*entry, paused ? DownloadStatus::Paused : DownloadStatus::Downloading);
    announce(*entry, Change::Status);
    return true;
}

bool DownloadList::requeue_paused(DownloadId id) {
    const DownloadEntry* entry = find(id);
    return entry && entry->status == DownloadStatus::Paused && retry(id, true);
}

bool DownloadList::retry(DownloadId id, bool queued) {
    DownloadEntry* entry = find_mutable(id);
    if (!entry || (entry->status != DownloadStatus::Error && entry->status != DownloadStatus::Paused) ||
        (entry->job && entry->job->is_running()) ||
        std::find(_queue.begin(), _queue.end(), id) != _queue.end())
        return false;
    if (entry->run)
        entry->run->failure.reset();
    if (queued) {
        erase_id(_active, id);
        _queue.push_back(id);
    }
    set_status(*entry, queued ? DownloadStatus::Queued : DownloadStatus::Downloading);
    announce(*entry, Change::Status);
    return true;
}

bool DownloadList::complete(DownloadId id, const QString& filename, qint64 size, const QString& filepath,
                            const QString& duration) {
    DownloadEntry* entry = find_mutable(id);
    if (!entry || !is_running_status(entry->status))
        return false;
    erase_id(_active, id);
    entry->record["filename"] = filename.toStdString();
    entry->record["size"] = size;
    set_status(*entry, DownloadStatus::Completed);
    entry->record["filepath"] = filepath.toStdString();
    entry->record["duration"] = duration.toStdString();
    entry->progress = ProgressState{};
    entry->progress.value = 100;
    announce(*entry, Change::Record);
    return true;
}

bool DownloadList::fail(DownloadId id, DownloadFailure failure) {
    DownloadEntry* entry = find_mutable(id);
    if (!entry || !is_running_status(entry->status))
        return false;
    erase_id(_active, id);
    stand_still(entry->progress);
    if (!entry->run)
        entry->run = std::make_unique<DownloadRun>();
    entry->run->failure = std::move(failure);
    set_status(*entry, DownloadStatus::Error);
    announce(*entry, Change::Status);
    return true;
}

bool DownloadList::restore_failure(DownloadId id, DownloadFailure failure) {
    DownloadEntry* entry = find_mutable(id);
    if (!entry || entry->status != DownloadStatus::Error || entry->job)
        return false;
    if (!entry->run)
        entry->run = std::make_unique<DownloadRun>();
    entry->run->failure = std::move(failure);
    announce(*entry, Change::Status);
    return true;
}

bool DownloadList::hold_paused(DownloadId id) {
    DownloadEntry* entry = find_mutable(id);
    if (!entry || !is_running_status(entry->status))
        return false;
    erase_id(_active, id);
    stand_still(entry->progress);
    set_status(*entry, DownloadStatus::Paused);
    announce(*entry, Change::Status);
    return true;
}

bool DownloadList::set_progress(DownloadId id, const ProgressState& progress) {
    DownloadEntry* entry = find_mutable(id);
    if (!entry || entry->progress == progress)
        return false;
    const bool activity = !entry->progress.same_activity(progress);
    entry->progress = progress;
    announce(*entry, activity ? Change::Activity : Change::Progress);
    return true;
}

TransferMeter* DownloadList::meter(DownloadId id) {
    DownloadEntry* entry = find_mutable(id);
    if (!entry)
        return nullptr;
    if (!entry->run)
        entry->run = std::make_unique<DownloadRun>();
    return &entry->run->meter;
}

std::vector<DownloadJob*> DownloadList::remove(const std::vector<DownloadId>& ids) {
    std::vector<int> rows;
    for (DownloadId id : ids)
        if (const int row = row_of(id); row >= 0)
            rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());

    std::vector<DownloadJob*> taken;
    // Runs of neighbouring rows go at once, the lowest in the table first, so the rows of the
    // runs still to go do not move.
    for (std::size_t end = rows.size(); end > 0;) {
        std::size_t begin = end - 1;
        while (begin > 0 && rows[begin - 1] == rows[begin] - 1)
            --begin;
        const int first_row = rows[begin], last_row = rows[end - 1];
        const auto first = _entries.begin() + std::ptrdiff_t(index_of_row(last_row));
        const auto last = _entries.begin() + std::ptrdiff_t(index_of_row(first_row)) + 1;
        for (auto it = first; it != last; ++it) {
            erase_id(_queue, it->id);
            erase_id(_active, it->id);
            count_record(*it, -1);
            if (it->job)
                taken.push_back(it->job);
        }
        emit about_to_remove(first_row, last_row);
        _entries.erase(first, last);
        emit removed();
        end = begin;
    }
    return taken;
}

std::vector<DownloadJob*> DownloadList::jobs() const {
    std::vector<DownloadJob*> all;
    for (const DownloadEntry& entry : _entries)
        if (entry.job)
            all.push_back(entry.job);
    return all;
}

void DownloadList::set_status(DownloadEntry& entry, DownloadStatus status) {
    count_record(entry, -1);
    entry.record["status"] = status_key(status);
    entry.status = status;
    count_record(entry, +1);
}

void DownloadList::count_record(const DownloadEntry& entry, int delta) {
    if (entry.status)
        _counts[std::size_t(*entry.status)] += delta;
}

void DownloadList::announce(const DownloadEntry& entry, Change what) {
    emit changed(row_of_index(std::size_t(&entry - _entries.data())), what);
}
