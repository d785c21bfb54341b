#pragma once
#include <QString>
#include <QThread>
#include <atomic>

// Receives one JSON message per connection on 127.0.0.1:port and raises the matching URL event.
class SocketListener : public QThread {
    Q_OBJECT
public:
    explicit SocketListener(int port, QObject* parent = nullptr);
    void stop(); // GUI thread; the caller then waits for the thread
    std::atomic<bool> running{true};
    const int port;

signals:
    void new_url_received(const QString& url);
    void new_video_url_received(const QString& url);

protected:
    void run() override;
};
