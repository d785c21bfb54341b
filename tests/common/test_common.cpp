// The pieces both programs include: the nesting bound that guards every JSON file and message,
// hexadecimal digits, the instance lock's record, and the loopback send against real sockets.
#include "common/hex.h"
#include "common/instance_record.h"
#include "common/json_rules.h"
#include "common/loopback_send.h"

#include <QTest>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QByteArray nested(int levels, const QByteArray& open = "[", const QByteArray& close = "]") {
    return open.repeated(levels) + close.repeated(levels);
}

} // namespace

class TestCommon : public QObject {
    Q_OBJECT
private slots:
    void nesting_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("too_deep");
        QTest::newRow("flat") << QByteArray(R"({"a": [1, 2], "b": {"c": null}})") << false;
        QTest::newRow("500 arrays") << nested(MAX_JSON_NESTING) << false;
        QTest::newRow("501 arrays") << nested(MAX_JSON_NESTING + 1) << true;
        QTest::newRow("501 objects and arrays")
            << QByteArray(R"({"a":)").repeated(251) + QByteArray("[").repeated(250) << true;
        QTest::newRow("siblings do not add up") << nested(300) + nested(300) << false;
        QTest::newRow("unclosed, shallow") << QByteArray("[[[") << false;
        QTest::newRow("brackets inside a string") << "[\"" + QByteArray(1000, '[') + "\"]" << false;
        QTest::newRow("escaped quote keeps the string open")
            << "[\"\\\"" + QByteArray(1000, '{') + "\"]" << false;
        QTest::newRow("escaped backslash ends before the quote")
            << "[\"\\\\\"" + nested(MAX_JSON_NESTING) + "]" << true;
    }
    void nesting() {
        QFETCH(QByteArray, text);
        QFETCH(bool, too_deep);
        QCOMPARE(
            json_nests_deeper_than(std::string_view(text.constData(), size_t(text.size())), MAX_JSON_NESTING),
            too_deep);
    }

    void hex_both_ways() {
        std::string out;
        for (const unsigned char byte : {0x00, 0x09, 0x7f, 0xa5, 0xff})
            append_hex_byte(out, byte);
        append_hex_byte(out, 0xa5, true);
        QCOMPARE(QString::fromStdString(out), QStringLiteral("00097fa5ffA5"));
        for (unsigned v = 0; v < 16; ++v) {
            QCOMPARE(hex_digit_value(char32_t(hex_digit(v))), int(v));
            QCOMPARE(hex_digit_value(char32_t(hex_digit(v, true))), int(v));
        }
        QCOMPARE(hex_digit_value(U'g'), -1);
        QCOMPARE(hex_digit_value(char32_t(0xC3)), -1);
    }

    // What QLR writes into its lock and what both programs read back from it.
    void instance_record_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<long long>("pid");
        QTest::addColumn<bool>("listening");
        QTest::newRow("starting") << QByteArray("4242\n") << 4242LL << false;
        QTest::newRow("listening") << QByteArray("4242\nlistening\n") << 4242LL << true;
        QTest::newRow("empty") << QByteArray() << 0LL << false;
        QTest::newRow("no number") << QByteArray("x\nlistening\n") << 0LL << true;
        QTest::newRow("negative") << QByteArray("-3\n") << 0LL << false;
        QTest::newRow("mark without its line") << QByteArray("7 listening") << 7LL << false;
    }
    void instance_record() {
        QFETCH(QByteArray, text);
        QFETCH(long long, pid);
        QFETCH(bool, listening);
        const InstanceRecord record = parse_instance_record(text.toStdString());
        QCOMPARE(record.pid, pid);
        QCOMPARE(record.listening, listening);
        if (pid > 0 && text == QByteArray::fromStdString(instance_record_text(pid, listening))) {
            const InstanceRecord again = parse_instance_record(instance_record_text(pid, listening));
            QCOMPARE(again.pid, pid);
            QCOMPARE(again.listening, listening);
        }
    }

    void loopback_send_data() {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("result");
        QTest::newRow("delivered") << "listening" << QByteArray("{\"url\": \"http://a/\"}")
                                   << int(loopback::SendResult::Sent);
        QTest::newRow("connect only") << "listening" << QByteArray() << int(loopback::SendResult::Sent);
        QTest::newRow("larger than the socket buffers")
            << "listening" << QByteArray(8 << 20, 'x') << int(loopback::SendResult::Sent);
        QTest::newRow("nobody listens") << "closed" << QByteArray("x") << int(loopback::SendResult::Refused);
        QTest::newRow("queue full, no answer")
            << "stuck" << QByteArray("x") << int(loopback::SendResult::Failed);
    }
    void loopback_send() {
        QFETCH(QString, peer);
        QFETCH(QByteArray, bytes);
        QFETCH(int, result);
        // A listener of our own on a free port; "stuck" never accepts and has its queue full, so
        // that connects go unanswered; "closed" is gone before the send.
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        QCOMPARE(::listen(listener, peer == "stuck" ? 0 : 8), 0);
        QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        const int port = ntohs(addr.sin_port);
        std::vector<int> fillers;
        if (peer == "stuck") {
            for (int i = 0; i < 3; ++i) {
                const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
                fillers.push_back(c);
            }
            QTest::qWait(50);
        } else if (peer == "closed") {
            ::close(listener);
        }

        // Drains the connection meanwhile, so that a large message can be written whole.
        QByteArray received;
        std::thread reader([&] {
            if (peer != "listening")
                return;
            const int c = ::accept(listener, nullptr, nullptr);
            char buf[65536];
            for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;)
                received.append(buf, n);
            ::close(c);
        });
        std::string error;
        const auto got = loopback::connect_and_send(port, bytes.toStdString(), 500, error);
        reader.join();
        for (const int c : fillers)
            ::close(c);
        if (peer != "closed")
            ::close(listener);

        QCOMPARE(int(got), result);
        QCOMPARE(error.empty(), got == loopback::SendResult::Sent);
        if (peer == "listening")
            QCOMPARE(received, bytes);
    }
};

QTEST_GUILESS_MAIN(TestCommon)
#include "test_common.moc"
