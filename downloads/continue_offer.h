#pragma once
#include "download_engine/download_engine.h"
#include "downloads/download_manager.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QThread;

// A download the browser hands over may be an unfinished one whose link expired, given again with
// a new address and new cookies. When its name and size (from one look at its server) are those
// of a failed or paused download of the list, the user is offered to continue that one from the
// new address with the browser's session, after the same check as "Change address...", instead of
// fetching a second copy beside it. Anything else is added as usual. GUI thread only.
class ContinueOffer : public QObject {
    Q_OBJECT
public:
    explicit ContinueOffer(DownloadManager& manager, QObject* parent = nullptr);
    // Look-ups still running are told to stop and waited for.
    ~ContinueOffer() override;

    // Asked with the unfinished download and its file name: true continues it from the new address.
    using Prompt = std::function<bool(DownloadId candidate, const QString& name)>;
    void set_prompt(Prompt prompt) { _prompt = std::move(prompt); }
    // The look-up's time-outs and tries (tests shorten them).
    download_engine::TransferOptions options;

    // A download the browser handed over: added at once, unless an unfinished download has a name
    // it may be saved under; then once its server has said its name and size.
    void add(const QString& url, TransferSetup transfer);

signals:
    // The hand-off was carried out: `id` is the unfinished download that continues, or the new one.
    void handled(DownloadId id, bool continued);

private:
    struct Candidate {
        DownloadId id = 0;
        std::string name;
        std::int64_t size = -1;
    };
    std::vector<Candidate> _candidates(const QString& url, const TransferSetup& transfer) const;
    void _looked_up(const QString& url, TransferSetup transfer, const std::vector<Candidate>& candidates,
                    const download_engine::FileFacts& facts);

    DownloadManager& _manager;
    Prompt _prompt;
    std::shared_ptr<std::atomic<bool>> _stop = std::make_shared<std::atomic<bool>>(false);
    std::vector<QThread*> _threads;
};
