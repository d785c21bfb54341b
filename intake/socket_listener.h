#pragma once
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
    const int port;

    // How long an accepted connection may stay silent before it counts as empty and is closed.
    // Set before start().
    int silent_client_timeout_ms = 1500;
    // How long stop() waits for its wake-up connection to be made.
    int wake_up_timeout_ms = 1000;
    // The most a connection is read: one receive of this many bytes.
    static constexpr int MAX_MESSAGE_BYTES = 4096;

signals:
    void new_url_received(const QString& url);
    void new_video_url_received(const QString& url);
    // A second start without a URL: the window is wanted.
    void show_requested();
    // The port is bound and listening (raised on the listener thread).
    void listening();

protected:
    void run() override;

private:
    void serve();
    // Takes a new connection's one receive, now when its bytes are there already, else when they come.
    void take(QTcpSocket* connection);
    void handle(const QByteArray& bytes);
};
