#include "intake/url_classify.h"

#include <QTest>

// One table drives all three operations, so every case states what each of them makes of it.
class TestUrlClassify : public QObject {
    Q_OBJECT
private slots:
    void classify_data();
    void classify();
    void constant_sets();
};

void TestUrlClassify::classify_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("video");
    QTest::addColumn<bool>("worthy");
    QTest::addColumn<QString>("cleaned"); // "<same>": returned unchanged

    const QString same = QStringLiteral("<same>");
    const QString watch_abc = QStringLiteral("https://www.youtube.com/watch?v=abc");

    // YouTube: the watch URL loses playlist, index, time and fragment.
    QTest::newRow("watch with playlist")
        << "https://www.youtube.com/watch?v=abc&list=PL1&index=2" << true << true << watch_abc;
    QTest::newRow("bare domain, fragment")
        << "https://youtube.com/watch?v=abc&t=10#frag" << true << true << watch_abc;
    QTest::newRow("mixed-case host") << "https://www.YouTube.com/watch?v=AbC" << true << true
                                     << "https://www.youtube.com/watch?v=AbC";
    QTest::newRow("first v wins, bare v dropped")
        << "https://www.youtube.com/watch?v&v=abc&v=zzz" << true << true << watch_abc;
    QTest::newRow("encoded name and value")
        << "https://youtube.com/watch?%76=a%20b+c" << true << true << "https://www.youtube.com/watch?v=a b c";
    QTest::newRow("value kept decoded") << "https://youtube.com/watch?&&v=q=r%E2%82%AC" << true << true
                                        << QString::fromUtf8("https://www.youtube.com/watch?v=q=r\u20ac");
    QTest::newRow("bad escape stays")
        << "https://youtube.com/watch?v=%zz" << true << true << "https://www.youtube.com/watch?v=%zz";
    QTest::newRow("escape that is not UTF-8") << "https://youtube.com/watch?v=%C3" << true << true
                                              << QString::fromUtf8("https://www.youtube.com/watch?v=\ufffd");
    QTest::newRow("empty v") << "https://www.youtube.com/watch?v=&list=PL" << true << true << same;
    QTest::newRow("v only in fragment") << "https://www.youtube.com/watch#?v=abc" << true << true << same;
    QTest::newRow("channel page") << "https://www.youtube.com/@channel" << true << true << same;
    QTest::newRow("playlist page") << "https://www.youtube.com/playlist?list=PL1" << true << true << same;
    QTest::newRow("other scheme, rewritten to https")
        << "ftp://www.youtube.com/watch?v=abc" << true << false << watch_abc;
    QTest::newRow("capital scheme: video, never worthy")
        << "HTTPS://WWW.YOUTUBE.COM/watch?v=abc" << true << false << watch_abc;
    QTest::newRow("no scheme but //") << "//www.youtube.com/watch?v=abc" << true << false << watch_abc;
    QTest::newRow("no // at all") << "youtube.com/watch?v=abc" << false << false << same;

    // Suffix matching, one "www.", ports and user information.
    QTest::newRow("mobile sub-domain, not rewritten")
        << "https://m.youtube.com/watch?v=abc" << true << true << same;
    QTest::newRow("www twice") << "https://www.www.youtube.com/watch?v=abc" << true << true << same;
    QTest::newRow("letters only, no dot") << "https://notyoutube.com/watch?v=abc" << false << false << same;
    QTest::newRow("listed name inside host") << "https://www.youtube.com.evil.com/" << false << false << same;
    QTest::newRow("explicit port") << "https://youtube.com:443/watch?v=abc" << false << false << same;
    QTest::newRow("user info before www")
        << "https://user@www.youtube.com/watch?v=abc" << true << true << same;
    QTest::newRow("user info before bare domain")
        << "https://user@youtube.com/watch?v=abc" << false << false << same;
    QTest::newRow("x.com") << "https://x.com/someone/status/1" << true << true << same;
    QTest::newRow("twitch clip sub-domain") << "https://clips.twitch.tv/abc" << true << true << same;
    QTest::newRow("fb.watch") << "http://fb.watch/xyz/" << true << true << same;

    // Short links.
    QTest::newRow("short link") << "https://youtu.be/abc?t=5&si=x#f" << true << true
                                << "https://youtu.be/abc";
    QTest::newRow("short link, more segments")
        << "https://youtu.be//abc/def" << true << true << "https://youtu.be/abc/def";
    QTest::newRow("short link, parameters")
        << "http://www.youtu.be/abc;x=1" << true << true << "https://youtu.be/abc";
    QTest::newRow("short link, empty path") << "https://youtu.be/?x=1" << true << true << same;
    QTest::newRow("short link, no path") << "https://youtu.be" << true << true << same;

    // The extension rule.
    QTest::newRow("capital extension") << "https://example.com/FILE.ZIP" << false << true << same;
    QTest::newRow("query and fragment after name")
        << "https://example.com/file.zip?x=1#y" << false << true << same;
    QTest::newRow("; after extension")
        << "https://example.com/file.zip;jsessionid=1" << false << true << same;
    QTest::newRow("; before extension") << "https://example.com/file;v=1.zip" << false << false << same;
    QTest::newRow("; in an earlier segment") << "https://example.com/a;b/file.pdf" << false << true << same;
    QTest::newRow("tar.gz") << "https://example.com/a.tar.gz" << false << true << same;
    QTest::newRow("dots and extension only") << "https://example.com/.zip" << false << false << same;
    QTest::newRow("two leading dots") << "https://example.com/..zip" << false << false << same;
    QTest::newRow("dots inside name") << "https://example.com/a..zip" << false << true << same;
    QTest::newRow("trailing slash") << "https://example.com/dir.zip/" << false << false << same;
    QTest::newRow("backslash separates") << "https://example.com/dir.zip\\name" << false << false << same;
    QTest::newRow("name only in query") << "https://example.com?file.zip" << false << false << same;
    QTest::newRow("name only in fragment") << "https://example.com/#/file.zip" << false << false << same;
    QTest::newRow("unlisted extension") << "https://example.com/page.html" << false << false << same;
    QTest::newRow("percent-encoded dot") << "https://example.com/file%2Ezip" << false << false << same;
    QTest::newRow("trailing space stays") << "https://example.com/file.zip " << false << false << same;

    // Characters removed before splitting.
    QTest::newRow("line break removed") << "https://example.com/file.zip\n" << false << true << same;
    QTest::newRow("tab inside host") << "https://www.you\ttube.com/watch?v=a\nbc" << true << true
                                     << watch_abc;
    QTest::newRow("leading controls and spaces")
        << "\x01\t  https://www.youtube.com/watch?v=abc" << true << false << watch_abc;

    // Square brackets in the authority.
    QTest::newRow("IPv6 literal") << "https://[::1]/file.zip" << false << true << same;
    QTest::newRow("IPv6 with port") << "http://[2001:db8::7]:8080/a.iso" << false << true << same;
    QTest::newRow("unbalanced [") << "https://[::1/file.zip" << false << false << same;
    QTest::newRow("unbalanced ]") << "https://youtube.com]/watch?v=abc" << false << false << same;
    QTest::newRow("not an address") << "https://[nothex]/file.zip" << false << false << same;
    QTest::newRow("IPv4 in brackets") << "https://[1.2.3.4]/file.zip" << false << false << same;
    QTest::newRow("text after ]") << "https://[::1]x/file.zip" << false << false << same;
    QTest::newRow("bracket only in path") << "https://example.com/a[1].zip" << false << true << same;

    QTest::newRow("empty") << "" << false << false << same;
}

void TestUrlClassify::classify() {
    QFETCH(QString, url);
    QFETCH(bool, video);
    QFETCH(bool, worthy);
    QFETCH(QString, cleaned);
    QCOMPARE(is_video_url(url), video);
    QCOMPARE(is_clipboard_worthy(url), worthy);
    QCOMPARE(clean_video_url(url), cleaned == QLatin1String("<same>") ? url : cleaned);
}

void TestUrlClassify::constant_sets() {
    // Every listed domain matches itself, with "www." and as a parent; the set stays lower case.
    for (std::string_view domain : VIDEO_DOMAINS) {
        const QString d = QString::fromLatin1(domain.data(), domain.size());
        QCOMPARE(d, d.toLower());
        QVERIFY2(is_video_url("https://" + d + "/a"), qPrintable(d));
        QVERIFY2(is_video_url("https://www." + d + "/a"), qPrintable(d));
        QVERIFY2(is_video_url("https://a.b." + d + "/a"), qPrintable(d));
    }
    for (std::string_view extension : DOWNLOADABLE_EXTENSIONS) {
        const QString e = QString::fromLatin1(extension.data(), extension.size());
        QVERIFY2(is_clipboard_worthy("https://example.com/f" + e.toUpper()), qPrintable(e));
        QVERIFY2(!is_clipboard_worthy("https://example.com/f" + e + "1"), qPrintable(e));
    }
}

QTEST_APPLESS_MAIN(TestUrlClassify)
#include "test_url_classify.moc"
