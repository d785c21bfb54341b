#pragma once
#include <QMetaType>
#include <QString>
#include <QThread>
#include <atomic>
#include <chrono>
#include <optional>

// What a manifest offers: its "version", "download_url", "notes" and the installer's "signature",
// with what that signature covers besides the version: the installer's "sha256" (lower-case hex),
// its "size" in bytes and the "release" sequence (one more for every release ever published).
struct UpdateOffer {
    QString version, download_url, notes, signature;
    QString sha256;
    qint64 size = 0;    // 0: the manifest named none
    qint64 release = 0; // 0: the manifest named none
};
Q_DECLARE_METATYPE(UpdateOffer)

// Reads the update manifest once on its own thread and announces a newer version; every failure
// is silent.
class UpdateChecker : public QThread {
    Q_OBJECT
public:
    explicit UpdateChecker(QString url, QString ca_file = {},
                           std::chrono::milliseconds timeout = std::chrono::seconds(10),
                           QObject* parent = nullptr);

    // True only when every piece of both versions is a whole number and remote is the greater
    // sequence; a longer sequence with an equal beginning is greater (2.4.0 > 2.4).
    static bool _is_newer(const QString& remote, const QString& current);
    // The announcement a manifest body makes against current, if any.
    static std::optional<UpdateOffer> offer_from_manifest(const QByteArray& body, const QString& current);

    // The most of a manifest that is read; a longer body is no update.
    static constexpr qsizetype MAX_MANIFEST_BYTES = 64 * 1024;

    // Ends a check in flight without an event (used at quit).
    void request_stop() { _stop = true; }

signals:
    // The offer, signature included (empty when the manifest has none), carried on to the install.
    void update_available(const UpdateOffer& offer);

protected:
    void run() override;

private:
    const QString _url;
    const QString _ca_file;
    const std::chrono::milliseconds _timeout;
    std::atomic<bool> _stop{false};
};
