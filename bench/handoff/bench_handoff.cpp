// Two figures of the hand-off channel, each a median of several runs:
//   mask     the host's log masking of a native message whose URL repeats "a://", by size;
//   host     one run of the real veskel_host on such a message of 1 MB (argument: its path);
//   listener the time from a client's connect to its URL event while N clients sit idle.
// Everything talks to 127.0.0.1 only; the host is given a message without "url", so it hands
// nothing to whatever may listen on the real port.
#include "host/host_text.h"
#include "intake/handoff_message.h"
#include "intake/socket_listener.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int RUNS = 5;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string repeated_scheme_message(std::size_t bytes) {
    std::string url;
    while (url.size() + 4 + 11 <= bytes)
        url += "a://";
    return "{\"x\": \"" + url + "\"}";
}

void mask_figures() {
    std::printf("%-10s %14s\n", "message", "mask_ms");
    for (const std::size_t kb : {40, 160, 320, 1024}) {
        const std::string text = "Received message: " + repeated_scheme_message(kb * 1024);
        std::vector<double> ms;
        for (int i = 0; i < RUNS; ++i) {
            QElapsedTimer t;
            t.start();
            const std::string masked = mask_url_passwords(text);
            ms.push_back(t.nsecsElapsed() / 1e6);
            if (masked != text)
                std::fprintf(stderr, "mask changed a text without passwords\n");
        }
        std::printf("%-10s %14.2f\n", (std::to_string(kb) + " KB").c_str(), median(ms));
    }
}

void host_figure(const QString& host) {
    const std::string message = repeated_scheme_message(1024 * 1024);
    const qint32 length = qint32(message.size());
    QByteArray frame(reinterpret_cast<const char*>(&length), 4);
    frame += QByteArray::fromStdString(message);
    std::vector<double> ms;
    for (int i = 0; i < RUNS; ++i) {
        QTemporaryDir appdata;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("APPDATA", appdata.path());
        p.setProcessEnvironment(env);
        QElapsedTimer t;
        t.start();
        p.start(host);
        p.waitForStarted();
        p.write(frame);
        p.closeWriteChannel();
        if (!p.waitForFinished(600000))
            p.kill();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("\nveskel_host, 1 MB message: %.1f ms\n", median(ms));
}

quint16 free_port() {
    QTcpServer probe;
    probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.serverPort();
}

void listener_figures() {
    // Room for the idle clients and the listener's side of each.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    std::printf("\n%-14s %18s\n", "idle_clients", "handoff_ms");
    for (const int idle_count : {0, 100, 300, 1000}) {
        const quint16 port = free_port();
        SocketListener listener(port);
        listener.silent_client_timeout_ms = 600000;
        QEventLoop loop;
        QObject::connect(&listener, &SocketListener::new_url_received, &loop, &QEventLoop::quit);
        QObject::connect(&listener, &SocketListener::listening, &loop, &QEventLoop::quit);
        listener.start();
        loop.exec();

        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::vector<int> idle;
        for (int i = 0; i < idle_count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
                std::fprintf(stderr, "idle client %d could not connect\n", i);
                break;
            }
            idle.push_back(fd);
        }
        const QByteArray message = QByteArray::fromStdString(make_handoff_message("http://127.0.0.1/f.zip"));
        std::vector<double> ms;
        for (int i = 0; i < RUNS; ++i) {
            QTimer guard;
            guard.setSingleShot(true);
            QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
            QElapsedTimer t;
            t.start();
            QTcpSocket client;
            client.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
            client.waitForConnected(30000);
            client.write(message);
            client.waitForBytesWritten(30000);
            ::shutdown(int(client.socketDescriptor()), SHUT_WR); // the message is whole: as QLR's senders do
            guard.start(30000);
            loop.exec(); // ends with the URL event, or with the guard
            ms.push_back(guard.isActive() ? t.nsecsElapsed() / 1e6 : -1);
            client.abort();
        }
        std::printf("%-14d %18.2f\n", int(idle.size()), median(ms));
        for (const int fd : idle)
            ::close(fd);
        listener.stop();
        listener.wait();
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    mask_figures();
    if (argc > 1)
        host_figure(QString::fromLocal8Bit(argv[1]));
    listener_figures();
    return 0;
}
