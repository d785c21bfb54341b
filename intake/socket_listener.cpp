#include "intake/socket_listener.h"

#include "common/socket_owner.h"
#include "intake/handoff_file.h"
#include "intake/handoff_pacer.h"
#include "intake/handoff_parse.h"
#include "intake/url_classify.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <functional>
#include <iterator>
#include <list>
#include <memory>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// After a failed accept for want of handles, or of a client that went away before it, wait this
// long before accepting again rather than spin.
constexpr int ACCEPT_RETRY_MS = 100;
constexpr int LISTEN_BACKLOG = 256;
// How many of the oldest connections are looked at for an idle one to drop when all are held.
constexpr int EVICTION_LOOKS = 16;

void print_console_line(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// The accepted connections are plain sockets, not QTcpSockets: Qt closes a socket by itself as
// soon as the peer ends its half, and the listener must still choose how to close it then.
#ifdef Q_OS_WIN
using Native = SOCKET;

void make_nonblocking(Native s) {
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
}

// > 0 bytes read, 0 the peer's end, -1 nothing there yet, -2 a failure (a reset among them).
int receive(Native s, char* buffer, int size) {
    const int n = ::recv(s, buffer, size, 0);
    if (n >= 0)
        return n;
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? -1 : -2;
}

void close_native(Native s, bool reset) {
    if (reset) {
        linger hard{1, 0};
        ::setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
    }
    ::closesocket(s);
}
#else
using Native = int;

void make_nonblocking(Native fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

int receive(Native fd, char* buffer, int size) {
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, size_t(size), 0);
        if (n >= 0)
            return int(n);
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
    }
}

void close_native(Native fd, bool reset) {
    if (reset) {
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ::close(fd);
}
#endif

// Hands each accepted descriptor over as it is, without a QTcpSocket around it.
class RawServer : public QTcpServer {
public:
    std::function<void(qintptr)> on_connection;

protected:
    void incomingConnection(qintptr descriptor) override { on_connection(descriptor); }
};

// One accepted connection until its message is complete.
struct Held {
    Native fd;
    std::unique_ptr<QSocketNotifier> notifier;
    QByteArray bytes;
    QElapsedTimer age;
};

// A message the listener has taken and raises when the pacer gives it its turn.
struct Taken {
    HandoffRequest request;
    BrowserSession session;
};

} // namespace

SocketListener::SocketListener(int port, QObject* parent) : QThread(parent), port(port) {
    qRegisterMetaType<BrowserSession>();
}

SocketListener::~SocketListener() {
    if (isRunning()) {
        stop();
        wait();
    }
}

void SocketListener::stop() {
    running = false;
    exit(); // the listener's event loop, from any thread (also before it has begun)
    // The wake-up connection of old: a listener still bound sees it and ends; a refusal means
    // nobody listens any more.
    QTcpSocket wake_up;
    wake_up.connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(port));
    if (wake_up.waitForConnected(wake_up_timeout_ms))
        wake_up.disconnectFromHost();
    wake_up.abort();
}

void SocketListener::run() {
    // Listener thread from here on: only `running` and the queued events are shared.
    try {
        serve();
    } catch (const std::exception& e) {
        print_console_line(QStringLiteral("Socket listener error: ") + QString::fromLocal8Bit(e.what()));
    }
}

BrowserSession SocketListener::take_session(const HandoffRequest& request) const {
    if (request.handoff_file.isEmpty() || handoff_dir.isEmpty())
        return {};
    remove_stale_handoff_files(handoff_dir);
    return take_handoff_file(handoff_dir, request.handoff_file, request.url).value_or(BrowserSession{});
}

void SocketListener::serve() {
    RawServer server;
    // Room for a burst of clients connecting at once; the system may cap it lower.
    server.setListenBacklogSize(LISTEN_BACKLOG);
    if (!server.listen(QHostAddress(QHostAddress::LocalHost), quint16(port))) {
        print_console_line(QStringLiteral("Socket listener OSError: ") + server.errorString());
        return;
    }
    std::list<Held> held; // oldest first
    HandoffPacer<Taken> pacer(pace);

    const auto raise = [this](const Taken& t) {
        // Queued to the GUI thread.
        if (t.request.quit)
            emit quit_requested();
        else if (t.request.show)
            emit show_requested();
        else if (t.request.video || is_video_url(t.request.url))
            emit new_video_url_received(t.request.url);
        else
            emit new_url_received(t.request.url, t.session);
    };
    QTimer turn; // the next queued message's turn
    turn.setSingleShot(true);
    const auto schedule_turn = [&] {
        const auto next = pacer.next_due();
        if (!next)
            return;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*next - clock()).count();
        turn.start(int(std::max<long long>(wait, 0) + 1));
    };
    connect(&turn, &QTimer::timeout, &server, [&] {
        for (const Taken& t : pacer.due(clock()))
            raise(t);
        schedule_turn();
    });

    const auto release = [&held](std::list<Held>::iterator it, bool reset) {
        // Released from inside its own signal: switched off now, deleted once the signal is done.
        QSocketNotifier* notifier = it->notifier.release();
        notifier->setEnabled(false);
        notifier->disconnect();
        notifier->deleteLater();
        close_native(it->fd, reset);
        held.erase(it);
    };

    // The whole message is in: take it, or refuse it with a reset.
    const auto complete = [&](std::list<Held>::iterator it) {
        const QByteArray bytes = std::move(it->bytes);
        if (bytes.isEmpty()) {
            release(it, false); // a probe, a second start without a URL, the stop wake-up
            return;
        }
        // The client waits for the verdict, so its socket is still its own to look up.
        const auto owner = socket_owner::client_owner(it->fd);
        if (owner != socket_owner::Owner::ThisUser && owner != socket_owner::Owner::Unattributed) {
            print_console_line(QStringLiteral("Socket listener: a message from another user was refused."));
            release(it, true);
            return;
        }
        const auto request = parse_handoff_message(bytes);
        if (!request) {
            release(it, true); // malformed messages are dropped without a word
            return;
        }
        // Read (and deleted) whichever way the URL goes; the video flow has no use for it yet.
        Taken taken{*request, take_session(*request)};
        switch (pacer.offer(taken, clock())) {
        case HandoffPacer<Taken>::Verdict::Now:
            release(it, false);
            raise(taken);
            break;
        case HandoffPacer<Taken>::Verdict::Queued:
            release(it, false);
            if (!turn.isActive())
                schedule_turn();
            break;
        case HandoffPacer<Taken>::Verdict::Refused:
            release(it, true);
            break;
        }
    };

    const auto read_from = [&](std::list<Held>::iterator it) {
        char buffer[16384];
        for (;;) {
            const int n = receive(it->fd, buffer, int(sizeof buffer));
            if (n == -1)
                return; // more to come
            if (n == -2) {
                release(it, true); // reset by the client, or broken: this connection only
                return;
            }
            if (n == 0) {
                complete(it);
                return;
            }
            if (it->bytes.size() + n > MAX_MESSAGE_BYTES) {
                release(it, true); // too long to be a hand-off: refused, never read on
                return;
            }
            it->bytes.append(buffer, n);
        }
    };

    server.on_connection = [&](qintptr descriptor) {
        const auto fd = Native(descriptor);
        if (!running) {
            close_native(fd, false); // the stop request's wake-up
            exit();
            return;
        }
        // Full: the idle connection waiting longest makes room. Those that have sent something
        // are read first, so that a real sender caught among idle ones is not the one dropped.
        if (held.size() >= std::size_t(MAX_HELD_CONNECTIONS)) {
            auto it = held.begin();
            for (int looked = 0; it != held.end() && looked < EVICTION_LOOKS; ++looked) {
                const auto next = std::next(it);
                const std::size_t before = held.size();
                read_from(it);
                if (held.size() < before)
                    break; // complete (or broken): that made room
                if (it->bytes.isEmpty()) {
                    release(it, true);
                    break;
                }
                it = next;
            }
            if (held.size() >= std::size_t(MAX_HELD_CONNECTIONS))
                release(held.begin(), true);
        }
        make_nonblocking(fd);
        held.push_back(
            Held{fd, std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read), {}, {}});
        auto it = std::prev(held.end());
        it->age.start();
        connect(it->notifier.get(), &QSocketNotifier::activated, &server,
                [&read_from, it] { read_from(it); });
        // Bytes that are there already are read at once, so messages that arrived in order are
        // raised in the order their connections were accepted.
        read_from(it);
    };

    // Connections past their bound: silent ones count as empty, cut-off ones as refused.
    QTimer sweep;
    sweep.setInterval(std::max(10, std::min(100, silent_client_timeout_ms / 4)));
    connect(&sweep, &QTimer::timeout, &server, [&] {
        while (!held.empty() && held.front().age.elapsed() >= silent_client_timeout_ms)
            release(held.begin(), !held.front().bytes.isEmpty());
    });
    sweep.start();

    QTimer resume;
    resume.setSingleShot(true);
    resume.setInterval(ACCEPT_RETRY_MS);
    connect(&resume, &QTimer::timeout, &server, &QTcpServer::resumeAccepting);
    connect(&server, &QTcpServer::acceptError, &server, [&](QAbstractSocket::SocketError error) {
        // The server has paused itself. Out of handles, or a client gone before it was taken:
        // the next accept may well succeed.
        if (error == QAbstractSocket::SocketResourceError || error == QAbstractSocket::NetworkError) {
            resume.start();
            return;
        }
        print_console_line(QStringLiteral("Socket listener OSError: ") + server.errorString());
        exit();
    });
    is_listening = true;
    emit listening();
    if (running)
        exec();
    while (!held.empty())
        release(held.begin(), true);
    // Taken already, so they are not lost to the ones who sent them.
    for (const Taken& t : pacer.due(std::chrono::steady_clock::time_point::max()))
        raise(t);
    server.close();
}
