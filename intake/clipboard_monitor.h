#pragma once
#include <QObject>
#include <QString>

class QTimer;

// Polls the clipboard while started and announces each new text worth a download prompt.
class ClipboardMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr int POLL_INTERVAL_MS = 800;

    explicit ClipboardMonitor(QObject* parent = nullptr, int poll_interval_ms = POLL_INTERVAL_MS);

    // Takes the clipboard's current text as already seen and (re)starts polling.
    void start();
    void stop();
    // Marks url (or, when empty, the clipboard's current text) as seen.
    void reset(const QString& url = {});
    bool is_running() const;

    // One poll; run by _timer.
    void _check();

    QString _last_url;
    QTimer* _timer = nullptr;

signals:
    void url_detected(const QString& url);
};
