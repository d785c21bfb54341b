#pragma once
#include "intake/browser_session.h"
#include "intake/handoff_pacer.h"

#include <QString>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>

// Receives one JSON message per connection on 127.0.0.1:port and raises the matching URL event.
// Connections are served side by side, each with its own bound, so idle clients never hold up a
// hand-off behind them; at most MAX_HELD_CONNECTIONS are held at once (the oldest go first), so a
// flood of them cannot use up the process's descriptors. A message is the whole of what the client
// sends before it closes its writing half, up to MAX_MESSAGE_BYTES. Only messages from the user
// running QLR are taken, at a limited rate. The listener sends no byte back: it closes normally
// once it has taken a message, and resets the connection when it refuses one, so a sender that
// waits for the close knows which it was.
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

    // How long an accepted connection may take to deliver its whole message; past it the
    // connection counts as empty (nothing was sent) or refused (a message was cut off).
    // Set before start().
    int silent_client_timeout_ms = 1500;
    // How long stop() waits for its wake-up connection to be made.
    int wake_up_timeout_ms = 1000;
    // The longest message: far above a URL with its several-KB signature.
    static constexpr int MAX_MESSAGE_BYTES = 64 * 1024;
    // Well below the usual 1,024 descriptors a desktop allows a process.
    static constexpr int MAX_HELD_CONNECTIONS = 256;
    // Where the host's hand-off files are (handoff_dir of the data folder); empty ignores them.
    // Set before start().
    QString handoff_dir;
    // How fast messages are taken. Set before start().
    HandoffPace pace;
    // The time the rate of messages is measured by; tests pass their own. Set before start().
    std::function<std::chrono::steady_clock::time_point()> clock = [] {
        return std::chrono::steady_clock::now();
    };

signals:
    // session: what the browser sent beside the URL, from the host's hand-off file.
    void new_url_received(const QString& url, const BrowserSession& session);
    void new_video_url_received(const QString& url);
    // A second start without a URL: the window is wanted.
    void show_requested();
    // An installer is about to replace the program's files: quit.
    void quit_requested();
    // The port is bound and listening (raised on the listener thread; is_listening says the same
    // to whoever connects too late for the signal).
    void listening();

protected:
    void run() override;

private:
    void serve();
    BrowserSession take_session(const struct HandoffRequest& request) const;
};
