#pragma once
#include "intake/browser_session.h"

#include <QString>
#include <QThread>
#include <atomic>

class QTcpSocket;

// Receives one JSON message per connection on 127.0.0.1:port and raises the matching URL event.
// Connections are served side by side, each with its own bound on silence, so idle clients never
// hold up a hand-off behind them.
class SocketListener : public QThread {
    Q_OBJECT
public:
    explicit SocketListener(int port, QObject* parent = nullptr);
    // Stops and joins a thread still running, so dropping the window without the quit sequence
    // does not destroy a running thread.
    ~SocketListener() override;
    void stop(); // GUI thread; the caller then waits for the thread
    std::atomic<bool> running{true};
    std::atomic<bool> is_listening{false};
    const int port;

    // How long an accepted connection may stay silent before it counts as empty and is closed.
    // Set before start().
    int silent_client_timeout_ms = 1500;
    // How long stop() waits for its wake-up connection to be made.
    int wake_up_timeout_ms = 1000;
    // The most a connection is read: one receive of this many bytes.
    static constexpr int MAX_MESSAGE_BYTES = 4096;
    // Where the host's hand-off files are (handoff_dir of the data folder); empty ignores them.
    // Set before start().
    QString handoff_dir;

signals:
    // session: what the browser sent beside the URL, from the host's hand-off file.
    void new_url_received(const QString& url, const BrowserSession& session);
    void new_video_url_received(const QString& url);
    // A second start without a URL: the window is wanted.
    void show_requested();
    // The port is bound and listening (raised on the listener thread; is_listening says the same
    // to whoever connects too late for the signal).
    void listening();

protected:
    void run() override;

private:
    void serve();
    // Takes a new connection's one receive, now when its bytes are there already, else when they come.
    void take(QTcpSocket* connection);
    void handle(const QByteArray& bytes);
    BrowserSession take_session(const struct HandoffRequest& request) const;
};
