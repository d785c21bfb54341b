#include "intake/socket_listener.h"

#include "intake/handoff_file.h"
#include "intake/handoff_parse.h"
#include "intake/url_classify.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdio>
#include <exception>

namespace {
// Slices of the wait for a client's first bytes, so a stop request is noticed while a client idles.
constexpr int RECEIVE_POLL_MS = 100;
constexpr int ACCEPT_RETRY_MS = 100;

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
    // Wake the accept below with an empty connection; a refusal means nobody listens any more.
    QTcpSocket wake_up;
    wake_up.connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(port));
    if (wake_up.waitForConnected(wake_up_timeout_ms))
        wake_up.disconnectFromHost();
    wake_up.abort();
}

QByteArray SocketListener::receive_once(QTcpSocket& connection) {
    QElapsedTimer waited;
    waited.start();
    while (connection.bytesAvailable() == 0) {
        if (connection.state() != QAbstractSocket::ConnectedState || !running ||
            waited.elapsed() >= silent_client_timeout_ms)
            return {};
        const int slice = int(std::min<qint64>(RECEIVE_POLL_MS, silent_client_timeout_ms - waited.elapsed()));
        if (!connection.waitForReadyRead(std::max(slice, 1)) &&
            connection.error() != QAbstractSocket::SocketTimeoutError)
            return {}; // closed without sending, or reset: this connection only
    }
    return connection.read(MAX_MESSAGE_BYTES);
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
    if (!server.listen(QHostAddress(QHostAddress::LocalHost), quint16(port))) {
        print_console_line(QStringLiteral("Socket listener OSError: ") + server.errorString());
        return;
    }
    // Take one connection at a time from the system's queue; the rest wait there in order.
    server.setMaxPendingConnections(1);
    is_listening = true;
    emit listening();
    while (running) {
        if (!server.hasPendingConnections() && !server.waitForNewConnection(-1)) {
            print_console_line(QStringLiteral("Socket listener OSError: ") + server.errorString());
            break;
        }
        QTcpSocket* connection = server.nextPendingConnection();
        if (!connection) {
            QThread::msleep(ACCEPT_RETRY_MS); // a failed accept (no free handles): do not spin
            continue;
        }
        const QByteArray bytes = receive_once(*connection);
        connection->abort();
        delete connection;
        if (bytes.isEmpty())
            continue;
        const auto request = parse_handoff_message(bytes);
        if (!request)
            continue; // malformed messages are dropped without a word
        // Read (and deleted) whichever way the URL goes; the video flow has no use for it yet.
        const BrowserSession session = take_session(*request);
        // Queued to the GUI thread, in the order the connections were accepted.
        if (request->video || is_video_url(request->url))
            emit new_video_url_received(request->url);
        else
            emit new_url_received(request->url, session);
    }
    server.close();
}
