#pragma once
#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>

// QLR's own yt-dlp, kept current from a release folder: its checksum file, that file's signature
// and the programs lie side by side at the release address.
inline constexpr const char* YT_DLP_SUMS_NAME = "SHA2-256SUMS";
inline constexpr const char* YT_DLP_SIGNATURE_NAME = "SHA2-256SUMS.sig";

// What a release's signature is made over: "QLR-YT-DLP\n" and then the checksum file's bytes as
// published. The first line keeps a signature made for anything else (an update) from passing.
QByteArray yt_dlp_signed_text(const QByteArray& sums);

// The SHA-256 (lower-case hex) that a checksum file in `sha256sum` form ("<hex>  <name>" a line,
// "*" before the name for binary mode) lists for `name`; empty when it lists none or is malformed.
QByteArray listed_sha256(const QByteArray& sums, const QString& name);

// What `program --version` prints when it is a version (whole numbers separated by "."), else empty.
// Run without a shell; ended after `timeout`.
QString yt_dlp_version(const QString& program, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Where releases come from: build settings in QLR, a loopback server in tests.
struct YtDlpRelease {
    QString url;        // the release folder, https
    QString public_key; // base64 Ed25519 key that signs the checksum file; empty refuses every copy
    QString ca_file;    // extra trust anchor; empty: the system store
};

struct YtDlpUpdateRequest {
    YtDlpRelease release;
    QString target;    // our copy; its folder is made the user's own
    QString file_name; // the program of the release for this system
    std::chrono::seconds stall_timeout{60};
    std::function<bool()> should_abort; // asked during the transfers
};

struct YtDlpUpdateResult {
    enum class Outcome {
        Installed,   // a newer verified copy replaced ours (or became our first)
        Current,     // ours is the release's program
        Refused,     // what the release offers failed a check: ours stays
        Unavailable, // the release could not be fetched (no network, an error status): nothing changed
        Failed,      // our folder could not take the new copy: ours stays
        Stopped,     // ended by should_abort
    };
    Outcome outcome = Outcome::Unavailable;
    QString version; // Installed: the new copy's; Current: ours
    QString detail;  // why, for the console line
};
Q_DECLARE_METATYPE(YtDlpUpdateResult)

// One check and, when the release has something newer, one installation. Blocking: call it from a
// worker thread. The new copy is written into the target's folder, checked against the listed
// checksum (whose file's signature is checked first), asked for its version only once it passed,
// and renamed over the target, so a copy in use is never half-written.
YtDlpUpdateResult update_yt_dlp(const YtDlpUpdateRequest& request);

// update_yt_dlp on a thread of its own.
class YtDlpUpdater : public QThread {
    Q_OBJECT
public:
    explicit YtDlpUpdater(YtDlpUpdateRequest request, QObject* parent = nullptr);

    // Any thread: a transfer in flight ends, and no event follows.
    void request_stop() { _stop = true; }

signals:
    void update_done(const YtDlpUpdateResult& result);

protected:
    void run() override;

private:
    YtDlpUpdateRequest _request;
    std::atomic<bool> _stop{false};
};
