/*
 * Decides between adding a browser's download as a new entry and continuing an unfinished one. The
 * list and the saved progress records are searched first, without any network. With no candidate
 * the download is added at once, otherwise a thread asks the server for the file's name and size
 * and queues the answer back to the GUI thread. There the candidates are checked again, the user
 * is asked, and the outcome is signalled through handled.
 */
#include "downloads/continue_offer.h"

#include "download_engine/file_naming.h"
#include "downloads/download_record.h"

#include <QDir>
#include <QThread>
#include <algorithm>
#include <map>

namespace engine = download_engine;

ContinueOffer::ContinueOffer(DownloadManager& manager, QObject* parent)
    : QObject(parent), _manager(manager) {}

// Deleting a running QThread is fatal, so each one is waited for first. Their finished handlers
// are queued to this object's thread, so none of them can shrink _threads during the loop.
ContinueOffer::~ContinueOffer() {
    *_stop = true; // read by the look-ups' threads
    for (QThread* thread : _threads) {
        thread->wait();
        delete thread;
    }
}

std::vector<ContinueOffer::Candidate> ContinueOffer::_candidates(const QString& url,
                                                                 const TransferSetup& transfer) const {
    // The names the new download may get before its server is asked: the browser's, the URL's.
    std::vector<std::string> names{engine::sanitize_filename({}, url.toStdString())};
    if (!transfer.suggested_filename.empty())
        names.push_back(engine::clean_name(transfer.suggested_filename));
    std::vector<Candidate> found;
    // Saved records are read once per folder: ten entries in one folder cost one scan.
    std::map<QString, std::vector<engine::SavedDownload>> by_folder;
    const DownloadList& list = _manager.list();
    for (std::size_t row = 0; row < list.size(); ++row) {
        const DownloadEntry& entry = list.at(int(row));
        const std::string own = record_text(entry.record, "url").toStdString();
        // An entry with this very address is no candidate, as there would be no new address to
        // give it.
        if (!_manager.can_change_address(entry) || own == url.toStdString())
            continue;
        // Cleaned, so that "/d/files/" and "/d/files" share one key.
        const QString folder = QDir::cleanPath(_manager.folder_of(entry));
        auto saved = by_folder.find(folder);
        if (saved == by_folder.end())
            saved = by_folder.emplace(folder, engine::saved_downloads(folder.toStdString())).first;
        // The record must carry the entry's own address, hold some bytes and have a known size,
        // which is compared with the server's later. One match is enough for an entry.
        for (const engine::SavedDownload& s : saved->second)
            if (s.url == own && s.done > 0 && s.size > 0 &&
                std::find(names.begin(), names.end(), s.name) != names.end()) {
                found.push_back({entry.id, s.name, s.size});
                break;
            }
    }
    return found;
}

void ContinueOffer::add(const QString& url, TransferSetup transfer) {
    std::vector<Candidate> candidates = _candidates(url, transfer);
    if (candidates.empty()) {
        emit handled(_manager.add(url, std::move(transfer)), false);
        return;
    }
    engine::DownloadRequest request;
    // The login goes to the look-up apart from the address, while the untouched url is kept for
    // the manager.
    const qlr_http::UrlLogin split = qlr_http::split_url_login(url.trimmed().toStdString());
    request.url = split.url;
    request.login = {split.user, split.password};
    request.headers = transfer.request_headers;
    request.fallback_filename = transfer.suggested_filename;
    request.proxy = _manager.default_proxy();
    engine::TransferOptions look_options = options;
    look_options.is_cancelled = [stop = _stop] { return stop->load(); };
    // Everything is captured by value because add() returns while the thread still runs.
    QThread* thread = QThread::create([this, request, look_options, url, transfer, candidates] {
        // The look-up's own thread; its answer goes back to the GUI thread queued.
        engine::FileFacts facts;
        try {
            facts = engine::look_up(request, look_options);
        } catch (const std::exception&) {
            facts = {}; // no answer to compare: the download is added as it came
        }
        if (look_options.is_cancelled())
            return;
        QMetaObject::invokeMethod(
            this, [this, url, transfer, candidates, facts] { _looked_up(url, transfer, candidates, facts); },
            Qt::QueuedConnection);
    });
    _threads.push_back(thread);
    // Connected before start() so that a quick finish is not missed. The thread leaves _threads
    // before it is deleted, so the destructor never meets a dangling pointer.
    connect(thread, &QThread::finished, this, [this, thread] {
        _threads.erase(std::remove(_threads.begin(), _threads.end(), thread), _threads.end());
        thread->deleteLater();
    });
    thread->start();
}

void ContinueOffer::_looked_up(const QString& url, TransferSetup transfer,
                               const std::vector<Candidate>& candidates, const engine::FileFacts& facts) {
    // With saved sizes 700 and 900 under one name and a server size of 900, the first candidate is
    // skipped and the second is asked about. No further candidate is tried after that: a refusal,
    // a missing prompt or a failed address change ends in a new download.
    for (const Candidate& c : candidates) {
        const DownloadEntry* entry = _manager.list().find(c.id);
        // Looked at again: the list may have changed while the server was asked.
        if (!entry || !_manager.can_change_address(*entry) || c.name != facts.name || c.size != facts.size)
            continue;
        // The question runs its own event loop.
        if (_prompt && _prompt(c.id, QString::fromStdString(c.name)) &&
            _manager.change_address(c.id, url, transfer.request_headers)) {
            emit handled(c.id, true);
            return;
        }
        break;
    }
    emit handled(_manager.add(url, std::move(transfer)), false);
}
