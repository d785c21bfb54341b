// A video download's failure from its tool's words, read once where they arrive: one table of the
// texts yt-dlp, the Python library under it and libcurl (which it may fetch through) write, and
// the cause a row names when no kind fits.
#include "video/video_failure.h"

#include <QtTest>

// Runs the tools' error texts through video_failure and video_failure_cause and compares what
// comes out with expected values. Each check is a pair of slots: the one ending in _data fills a
// table, and Qt Test then runs its partner once per row, so a new text needs a new row and no new
// code. The first pair looks at the kind, HTTP status and host, the second at the sentence left
// for the user. The rows share no state and touch no network. This declaration lets the kind
// travel through the table's QVariant cells.
Q_DECLARE_METATYPE(FailureKind)

class TestVideoFailure : public QObject {
    Q_OBJECT
private slots:
    void kinds_from_the_tools_words_data();
    void kinds_from_the_tools_words();
    void causes_in_the_tools_words_data();
    void causes_in_the_tools_words();
};

void TestVideoFailure::kinds_from_the_tools_words_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<FailureKind>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("host");
    // Status 0 and an empty host are expected unless a row says otherwise, so a row that leaves
    // them out also checks that no stray number or name was picked up from its text.
    const auto row = [](const char* name, const char* message, FailureKind kind, int status = 0,
                        const char* host = "") {
        QTest::newRow(name) << QString::fromUtf8(message) << kind << status << QString::fromUtf8(host);
    };
    row("404", "The requested URL returned error: 404", FailureKind::HttpStatus, 404);
    row("404 with reason, older libcurl", "The requested URL returned error: 404 Not Found",
        FailureKind::HttpStatus, 404);
    row("extractor's status", "ERROR: Unable to download video data: HTTP Error 503: Service Unavailable",
        FailureKind::HttpStatus, 503);
    row("media extractor", "ERROR: [generic] Unable to download webpage: HTTP Error 410: Gone",
        FailureKind::HttpStatus, 410);
    row("unknown host, named", "Could not resolve host: no.such.host.invalid", FailureKind::HostNotFound, 0,
        "no.such.host.invalid");
    // The text names no host, so the expected one comes from the download's own URL.
    row("unknown host, not named", "Couldn't resolve host name", FailureKind::HostNotFound, 0,
        "files.example.org");
    row("unknown host, extractor",
        "ERROR: Unable to download webpage: <urlopen error [Errno -2] Name or service not known>",
        FailureKind::HostNotFound, 0, "files.example.org");
    // The address in the text is not the URL's host, and the URL's host is the one expected.
    row("refused", "Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server",
        FailureKind::ConnectFailed, 0, "files.example.org");
    row("refused, older libcurl", "Failed to connect to files.example.org port 8080: Connection refused",
        FailureKind::ConnectFailed, 0, "files.example.org");
    // Begins like the two refusals above, yet the time-out at its end decides the kind, and no
    // host is expected with it.
    row("connect time-out",
        "Failed to connect to files.example.org port 8080 after 10001 ms: Timeout was reached",
        FailureKind::TimedOut);
    row("transfer time-out", "Operation timed out after 30001 milliseconds with 0 bytes received",
        FailureKind::TimedOut);
    row("plain time-out", "Timeout was reached", FailureKind::TimedOut);
    row("receive failure", "Failure when receiving data from the peer", FailureKind::ConnectionLost);
    row("reset", "Recv failure: Connection reset by peer", FailureKind::ConnectionLost);
    // The byte count must not be taken for an HTTP status: the expected status stays 0.
    row("closed early", "transfer closed with 1713792 bytes remaining to read", FailureKind::ConnectionLost);
    row("empty reply", "Empty reply from server", FailureKind::ConnectionLost);
    row("certificate", "SSL certificate problem: self-signed certificate", FailureKind::Tls);
    // This is a write failure too, but the more exact kind, a full disk, must win. The 28 is an
    // errno and not a status.
    row("disk full while writing", "ERROR: unable to write data: [Errno 28] No space left on device",
        FailureKind::DiskFull);
    row("Windows disk full", "There is not enough space on the disk.", FailureKind::DiskFull);
    row("curl write failure", "Failed writing body", FailureKind::WriteFailed);
    row("unknown", "Could not start yt-dlp: No such file or directory", FailureKind::Other);
    // No text still gives the kind Other, but with an empty cause, which the last comparison of
    // the test allows for.
    row("empty", "", FailureKind::Other);
}

void TestVideoFailure::kinds_from_the_tools_words() {
    QFETCH(QString, message);
    QFETCH(FailureKind, kind);
    QFETCH(int, status);
    QFETCH(QString, host);
    // The URL is the same for each row. It supplies the host where the text has none, and its port
    // 8080 must not become part of that host.
    const DownloadFailure failure =
        video_failure(message, QStringLiteral("http://files.example.org:8080/a.zip"));
    QCOMPARE(failure.kind, kind);
    QCOMPARE(int(failure.http_status), status);
    QCOMPARE(QString::fromStdString(failure.host), host);
    QCOMPARE(failure.technical, message); // kept as it came, for the tooltip
    // Only a failure no kind describes names the tool's cause.
    QCOMPARE(failure.cause.isEmpty(), kind != FailureKind::Other || message.isEmpty());
}

void TestVideoFailure::causes_in_the_tools_words_data() {
    QTest::addColumn<QString>("technical");
    QTest::addColumn<QString>("cause");
    // Three prefixes go: "ERROR: ", the site in brackets and the video's id with its colon. The
    // sentence after them stays whole.
    QTest::newRow("site and id left out")
        << "ERROR: [youtube] dQw4w9WgXcQ: Video unavailable. This video is private"
        << "Video unavailable. This video is private";
    // Without a site in brackets, the words before the first colon are no id, so "Unsupported
    // URL:" has to stay.
    QTest::newRow("no site") << "ERROR: Unsupported URL: https://example.org/page"
                             << "Unsupported URL: https://example.org/page";
    QTest::newRow("site without an id") << "ERROR: [generic] Unable to extract title; please report this"
                                        << "Unable to extract title; please report this";
    // The cause ends at the line break, so the second error is left out. The id here is the short
    // number 42.
    QTest::newRow("the first of several")
        << "ERROR: [vimeo] 42: Requested format is not available\nERROR: second"
        << "Requested format is not available";
    // The error line is found although it is not the first line, and "Postprocessing:" is kept
    // because no site stands before it.
    QTest::newRow("an error after other lines") << "[download] 3%\nERROR: Postprocessing: ffprobe not found"
                                                << "Postprocessing: ffprobe not found";
    QTest::newRow("our own sentence") << "yt-dlp was not found. Install yt-dlp or place it beside QLR."
                                      << "yt-dlp was not found. Install yt-dlp or place it beside QLR.";
    // With no "ERROR:" line at all, the first line serves as the cause.
    QTest::newRow("first line of another text") << "yt-dlp stopped unexpectedly.\nmore"
                                                << "yt-dlp stopped unexpectedly.";
    QTest::newRow("nothing") << ""
                             << "";
}

void TestVideoFailure::causes_in_the_tools_words() {
    QFETCH(QString, technical);
    QFETCH(QString, cause);
    QCOMPARE(video_failure_cause(technical), cause);
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestVideoFailure)
#include "tst_video_failure.moc"
