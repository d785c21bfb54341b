#include "intake/socket_listener.h"

#include "intake/handoff_file.h"
#include "intake/handoff_parse.h"
#include "intake/url_classify.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <memory>

namespace {
// After a failed accept for want of handles, or of a client that went away before it, wait this
// long before accepting again rather than spin.
constexpr int ACCEPT_RETRY_MS = 100;
constexpr int LISTEN_BACKLOG = 256;

void print_console_line(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}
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
    QTcpServer server;
    // Room for a burst of clients connecting at once; the system may cap it lower.
    server.setListenBacklogSize(LISTEN_BACKLOG);
    if (!server.listen(QHostAddress(QHostAddress::LocalHost), quint16(port))) {
        print_console_line(QStringLiteral("Socket listener OSError: ") + server.errorString());
        return;
    }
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
    connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket* connection = server.nextPendingConnection()) {
            if (!running) {
                connection->abort(); // the stop request's wake-up
                connection->deleteLater();
                exit();
                continue;
            }
            take(connection);
        }
    });
    is_listening = true;
    emit listening();
    if (running)
        exec();
    server.close(); // the connections still open are its children and go with it
}

void SocketListener::take(QTcpSocket* connection) {
    // Qt reads no further than this, so a client cannot make the listener hold more.
    connection->setReadBufferSize(MAX_MESSAGE_BYTES);
    auto done = std::make_shared<bool>(false);
    const auto close = [connection, done] {
        *done = true;
        connection->disconnect();
        connection->abort();
        connection->deleteLater();
    };
    connect(connection, &QTcpSocket::readyRead, connection, [this, connection, done, close] {
        if (*done)
            return;
        const QByteArray bytes = connection->read(MAX_MESSAGE_BYTES);
        close(); // one message per connection: nothing after the first receive is read
        handle(bytes);
    });
    connect(connection, &QTcpSocket::errorOccurred, connection,
            [done, close](QAbstractSocket::SocketError e) {
                if (!*done && e != QAbstractSocket::SocketTimeoutError)
                    close(); // closed without sending, or reset: this connection only
            });
    connect(connection, &QTcpSocket::disconnected, connection, [done, close] {
        if (!*done)
            close();
    });
    QTimer::singleShot(silent_client_timeout_ms, connection, [done, close] {
        if (!*done)
            close(); // silent past its bound: counts as empty
    });
    // Bytes that are there already are read at once, so messages that arrived in order are
    // raised in the order their connections were accepted.
    if (connection->bytesAvailable() == 0)
        connection->waitForReadyRead(0);
}

void SocketListener::handle(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    const auto request = parse_handoff_message(bytes);
    if (!request)
        return; // malformed messages are dropped without a word
    // Read (and deleted) whichever way the URL goes; the video flow has no use for it yet.
    const BrowserSession session = take_session(*request);
    // Queued to the GUI thread.
    if (request->show)
        emit show_requested();
    else if (request->video || is_video_url(request->url))
        emit new_video_url_received(request->url);
    else
        emit new_url_received(request->url, session);
}
