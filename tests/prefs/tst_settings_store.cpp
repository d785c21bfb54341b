#include "downloads/history_file.h"
#include "prefs/json_file.h"
#include "prefs/setting_keys.h"
#include "prefs/settings_store.h"
#include "stderr_capture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

QByteArray read_bytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return f.readAll();
}

void write_bytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

QStringList keys_of(const Settings& s) {
    QStringList keys;
    for (auto it = s.begin(); it != s.end(); ++it)
        keys << QString::fromStdString(it.key());
    return keys;
}

QString golden(const char* name) {
    return QStringLiteral(QLR_PREFS_TEST_DATA "/") + QLatin1String(name);
}

// The records of golden_history.json, built in memory.
DownloadHistory golden_records() {
    DownloadRecord a = DownloadRecord::object();
    a["url"] = "https://example.com/caf\u00e9/\u6587\u4ef6.zip?a=1&b=\"x\"";
    a["filename"] = "caf\u00e9 \u015fark\u0131 \U0001F600.zip";
    a["status"] = "Completed";
    a["size"] = 5368709120LL;
    a["filepath"] = "C:\\Users\\\u00dcmit\\Downloads\\caf\u00e9 \u015fark\u0131 \U0001F600.zip";
    a["date_added"] = "2026-12-20 20:45:00";
    a["duration"] = "1m 5s";
    a["x_note"] = "tab\there\nline\rcr\bbs\ffeed\x7f"
                  "del/slash";
    DownloadRecord b = DownloadRecord::object();
    b["url"] = "http://127.0.0.1/a.bin";
    b["filename"] = "a.bin";
    b["status"] = "Paused";
    b["size"] = 0;
    b["filepath"] = "";
    b["date_added"] = "2026-12-19 08:00:00";
    return {a, b};
}

// Lists the folder's entries, so a left-over temporary file shows.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestSettingsStore : public QObject {
    Q_OBJECT
private slots:
    void init() {
        home_.reset(new QTemporaryDir);
        QVERIFY(home_->isValid());
        qputenv("HOME", home_->path().toUtf8());
        dir_ = home_->path() + "/Plindor";
        QVERIFY(QDir().mkpath(dir_));
        settings_ = dir_ + "/settings.json";
        history_ = dir_ + "/downloads.json";
    }

    void golden_form() {
        save_history(history_, golden_records());
        QCOMPARE(read_bytes(history_), read_bytes(golden("golden_history.json")));

        Settings s = Settings::object();
        s["theme"] = "dark";
        s["download_path"] = "/home/\u00fcmit/\u4e0b\u8f7d";
        s["num_threads"] = 50;
        s["concurrent_downloads"] = 3;
        s["clipboard_monitor"] = false;
        s["zz_unknown"] = {{"nested", {1, true, nullptr}},
                           {"empty", nlohmann::ordered_json::array()},
                           {"obj", nlohmann::ordered_json::object()}};
        s["language"] = "ja";
        save_settings(settings_, s);
        QCOMPARE(read_bytes(settings_), read_bytes(golden("golden_settings.json")));

        save_history(history_, {});
        QCOMPARE(read_bytes(history_), QByteArray("[]"));
    }

    // Saves handed to the writer thread: each file ends with the very bytes of the last text handed
    // over for it (the history's in its exact form), also when the writer goes before it had its
    // turn.
    void writer_thread_writes_the_last_text() {
        const auto text_of = [](const DownloadHistory& list) {
            return history_text(list.size(), [&](std::size_t i) -> const DownloadRecord& { return list[i]; });
        };
        QCOMPARE(QByteArray::fromStdString(text_of(golden_records())),
                 read_bytes(golden("golden_history.json")));
        QCOMPARE(text_of({}), std::string("[]"));
        const QString notes = dir_ + "/unfinished.json";
        StderrCapture err;
        {
            FileWriter writer;
            DownloadHistory list;
            for (int i = 0; i < 200; ++i) {
                DownloadRecord r = DownloadRecord::object();
                r["url"] = "http://127.0.0.1/" + std::to_string(i);
                list.insert(list.begin(), r);
                writer.write(history_, text_of(list), HISTORY_SAVE_FAILED);
                writer.write(notes, "{\"n\": " + std::to_string(i) + "}", "Error saving unfinished.json: ");
            }
            writer.wait_until_written();
            QCOMPARE(load_history(history_), list);
            QCOMPARE(read_bytes(notes), QByteArray("{\"n\": 199}"));
            writer.write(history_, text_of(golden_records()), HISTORY_SAVE_FAILED);
        }
        QCOMPARE(read_bytes(history_), read_bytes(golden("golden_history.json")));
        QCOMPARE(entries(dir_), QStringList({"downloads.json", "unfinished.json"}));
        QCOMPARE(err.text(), QByteArray());
    }

    // A file that cannot be replaced for a moment (on Windows, one another program holds open) is
    // written once it can be, without a console line; one that stays so is reported once.
    void writer_thread_tries_again() {
        const QString notes = dir_ + "/unfinished.json";
        // A folder with a file in it where the file goes: no rename can replace it, root's neither.
        QVERIFY(QDir(dir_).mkpath("unfinished.json/in"));
        FileWriter writer;
        {
            StderrCapture err;
            writer.write(notes, "{}", "Error saving unfinished.json: ");
            QTest::qWait(int(FileWriter::RETRY_WAIT.count()) + 50);
            QVERIFY(QDir(notes).removeRecursively());
            writer.wait_until_written();
            QCOMPARE(read_bytes(notes), QByteArray("{}"));
            QCOMPARE(err.text(), QByteArray());
        }
        QVERIFY(QFile::remove(notes));
        QVERIFY(QDir(dir_).mkpath("unfinished.json/in"));
        StderrCapture err;
        writer.write(notes, "[]", "Error saving unfinished.json: ");
        writer.wait_until_written();
        const QByteArray printed = err.text();
        QVERIFY2(printed.startsWith("Error saving unfinished.json: " + QFile::encodeName(notes)), printed);
        QCOMPARE(printed.count('\n'), 1);
        QVERIFY(QDir(notes).removeRecursively());
        QCOMPARE(entries(dir_), QStringList());
    }

    // Files read back and written again are identical, members and their order included.
    void round_trip() {
        QFile::copy(golden("golden_history.json"), history_);
        QFile::copy(golden("golden_settings.json"), settings_);
        const DownloadHistory list = load_history(history_);
        QCOMPARE(list.size(), std::size_t(2));
        QCOMPARE(list, golden_records());
        QCOMPARE(record_text(list[0], "filename"),
                 QString::fromUtf8("caf\u00e9 \u015fark\u0131 \U0001F600.zip"));
        save_history(history_, list);
        QCOMPARE(read_bytes(history_), read_bytes(golden("golden_history.json")));

        const Settings s = load_settings(settings_);
        QCOMPARE(setting_int(s, "num_threads", 8), 50); // no clamping on load
        save_settings(settings_, s);
        QCOMPARE(read_bytes(settings_), read_bytes(golden("golden_settings.json")));
    }

    void first_run_initial_map() {
        StderrCapture err;
        const Settings s = load_settings(settings_);
        QCOMPARE(keys_of(s), QStringList({"theme", "download_path", "num_threads", "concurrent_downloads"}));
        QCOMPARE(setting_text(s, "theme"), QString("light"));
        const QString downloads = QDir::toNativeSeparators(home_->path() + "/Downloads");
        QCOMPARE(setting_text(s, "download_path"), downloads);
        QVERIFY(QFileInfo(downloads).isDir());
        QCOMPARE(setting_int(s, "num_threads", 0), 8);
        QCOMPARE(setting_int(s, "concurrent_downloads", 0), 3);
        QVERIFY(setting_bool(s, "clipboard_monitor", true));
        QVERIFY(!QFile::exists(settings_)); // loading writes nothing
        QCOMPARE(err.text(), QByteArray());
    }

    void appended_keys_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("empty object")
            << QByteArray("{}") << QStringList{"concurrent_downloads", "num_threads", "clipboard_monitor"};
        QTest::newRow("unknown key kept in place")
            << QByteArray(R"({"zeta": [1], "theme": "dark", "alpha": {"b": 1}})")
            << QStringList{
                   "zeta", "theme", "alpha", "concurrent_downloads", "num_threads", "clipboard_monitor"};
        QTest::newRow("only missing ones")
            << QByteArray(
                   R"({"clipboard_monitor": false, "num_threads": 50, "download_path": "/nowhere/qlr-x"})")
            << QStringList{"clipboard_monitor", "num_threads", "download_path", "concurrent_downloads"};
        QTest::newRow("wrong types kept")
            << QByteArray(R"({"num_threads": "many", "concurrent_downloads": -4})")
            << QStringList{"num_threads", "concurrent_downloads", "clipboard_monitor"};
    }
    void appended_keys() {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, keys);
        write_bytes(settings_, file);
        const Settings s = load_settings(settings_);
        QCOMPARE(keys_of(s), keys);
        const auto original = nlohmann::ordered_json::parse(file.toStdString());
        for (auto it = original.begin(); it != original.end(); ++it)
            QCOMPARE(s.at(it.key()), it.value());
        // Only the initial map ever creates folders.
        QVERIFY(!QFileInfo::exists(home_->path() + "/Downloads"));
        QVERIFY(!QFileInfo::exists("/nowhere/qlr-x"));
        QCOMPARE(entries(dir_), QStringList{"settings.json"});
    }

    // An unusable settings file gives the initial map, silently, and is kept aside.
    void unusable_settings_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("kept");
        QTest::newRow("zero bytes") << QByteArray("") << false;
        QTest::newRow("not JSON") << QByteArray("{\"theme\": \"dark\", \"install_id\": \"abc") << true;
        QTest::newRow("array") << QByteArray(R"([{"theme": "dark"}])") << true;
        QTest::newRow("number") << QByteArray("42") << true;
        QTest::newRow("string") << QByteArray(R"("light")") << true;
        QTest::newRow("bad UTF-8") << QByteArray("{\"theme\": \"\xff\xfe\"}") << true;
        // Loads as JSON, but copying or printing the value would exhaust the stack.
        QTest::newRow("nested 100,000 deep")
            << "{\"theme\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}" << true;
        QTest::newRow("nested 501 deep")
            << "{\"x\": " + QByteArray(500, '[') + QByteArray(500, ']') + "}" << true;
    }
    void unusable_settings() {
        QFETCH(QByteArray, file);
        QFETCH(bool, kept);
        write_bytes(settings_, file);
        StderrCapture err;
        const Settings s = load_settings(settings_);
        QCOMPARE(err.text(), QByteArray());
        QCOMPARE(keys_of(s), QStringList({"theme", "download_path", "num_threads", "concurrent_downloads"}));
        const QStringList files = entries(dir_);
        if (kept) {
            QCOMPARE(files.size(), 1);
            QVERIFY2(files[0].startsWith("settings.json.unusable-"), qPrintable(files[0]));
            QCOMPARE(read_bytes(dir_ + "/" + files[0]), file);
        } else {
            QVERIFY(files.isEmpty() || files == QStringList{"settings.json"});
        }
        save_settings(settings_, s);
        QCOMPARE(load_settings(settings_).at("theme"), "light");
        if (kept)
            QCOMPARE(read_bytes(dir_ + "/" + files[0]), file);
    }

    // A file of the program's own beside the history: written in the same form, read back; one
    // that is missing gives null quietly, one that is unusable null with a console line.
    void json_file_round_trip() {
        const QString path = dir_ + "/unfinished.json";
        StderrCapture quiet;
        QVERIFY(load_json_file(path).is_null());
        QCOMPARE(quiet.text(), QByteArray());
        const auto value = nlohmann::ordered_json::array({{{"url", "http://127.0.0.1/\u00fc"}, {"b", 1}}});
        save_json_file(path, value);
        QCOMPARE(read_bytes(path), QByteArray("[\n    {\n        \"url\": \"http://127.0.0.1/\\u00fc\",\n"
                                              "        \"b\": 1\n    }\n]"));
        QCOMPARE(load_json_file(path), value);
        write_bytes(path, "[{");
        StderrCapture err;
        QVERIFY(load_json_file(path).is_null());
        const QByteArray console = err.text();
        QVERIFY2(console.startsWith("Could not load unfinished.json: "), console.constData());
    }

    void status_rewrite_data() {
        QTest::addColumn<QByteArray>("status"); // JSON text of the member, empty for none
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("Downloading") << QByteArray(R"("Downloading")") << QByteArray(R"("Error")");
        QTest::newRow("Queued") << QByteArray(R"("Queued")") << QByteArray(R"("Error")");
        QTest::newRow("Waiting...") << QByteArray(R"("Waiting...")") << QByteArray(R"("Error")");
        QTest::newRow("Paused") << QByteArray(R"("Paused")") << QByteArray(R"("Paused")");
        QTest::newRow("Completed") << QByteArray(R"("Completed")") << QByteArray(R"("Completed")");
        QTest::newRow("Error") << QByteArray(R"("Error")") << QByteArray(R"("Error")");
        QTest::newRow("other case") << QByteArray(R"("downloading")") << QByteArray(R"("downloading")");
        QTest::newRow("translated") << QByteArray(R"("Bekliyor...")") << QByteArray(R"("Bekliyor...")");
        QTest::newRow("not text") << QByteArray("7") << QByteArray("7");
        QTest::newRow("absent") << QByteArray() << QByteArray();
    }
    void status_rewrite() {
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, expected);
        QByteArray record = R"({"url": "http://127.0.0.1/f", "size": 3)";
        if (!status.isEmpty())
            record += R"(, "status": )" + status;
        record += "}";
        write_bytes(history_, "[" + record + R"(, {"status": "Paused"}])");
        const QByteArray before = read_bytes(history_);
        const DownloadHistory list = load_history(history_);
        QCOMPARE(list.size(), std::size_t(2));
        if (expected.isEmpty()) {
            QVERIFY(!list[0].contains("status"));
        } else {
            QCOMPARE(list[0].at("status"), nlohmann::ordered_json::parse(expected.toStdString()));
            QCOMPARE(QString::fromStdString(list[0].begin().key()), QString("url")); // member order kept
        }
        QCOMPARE(list[1].at("status"), "Paused");
        QCOMPARE(read_bytes(history_), before); // the rewrite is in memory only
        // Kept for the window to resume, every record reads as it stands.
        const DownloadHistory kept = load_history(history_, InterruptedRecords::Keep);
        QCOMPARE(kept[0], nlohmann::ordered_json::parse(record.toStdString()));
    }

    void unusable_history_data() {
        QTest::addColumn<QByteArray>("file"); // "<missing>" for no file
        QTest::addColumn<bool>("reported");
        QTest::addColumn<bool>("kept");
        QTest::newRow("missing") << QByteArray("<missing>") << false << false;
        QTest::newRow("zero bytes") << QByteArray("") << true << false;
        QTest::newRow("not JSON") << QByteArray("[{\"url\": \"http://127.0.0.1/a\", \"status\": \"Comp")
                                  << true << true;
        QTest::newRow("array of non-objects") << QByteArray(R"([{"url": "x"}, 3, "y"])") << true << true;
        QTest::newRow("JSON number") << QByteArray("12") << true << true;
        QTest::newRow("object") << QByteArray(R"({"url": "x"})") << true << true;
        QTest::newRow("nested 100,000 deep")
            << "[{\"url\": \"x\", \"d\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}]" << true
            << true;
        QTest::newRow("nested 501 deep")
            << "[{\"d\": " + QByteArray(499, '[') + QByteArray(499, ']') + "}]" << true << true;
    }

    // Deep, but no deeper than the bound: used and written back as it came.
    void nesting_up_to_the_bound_is_kept() {
        const QByteArray deep = QByteArray(498, '[') + QByteArray(498, ']');
        write_bytes(history_, "[{\"d\": " + deep + "}]");
        write_bytes(settings_, "{\"d\": " + deep + "}");
        const DownloadHistory list = load_history(history_);
        const Settings s = load_settings(settings_);
        QCOMPARE(list.size(), std::size_t(1));
        QCOMPARE(keys_of(s), QStringList({"d", "concurrent_downloads", "num_threads", "clipboard_monitor"}));
        save_history(history_, list);
        save_settings(settings_, s);
        QCOMPARE(load_history(history_), list);
        QCOMPARE(load_settings(settings_), s);
        QCOMPARE(entries(dir_), QStringList({"downloads.json", "settings.json"}));
    }
    void unusable_history() {
        QFETCH(QByteArray, file);
        QFETCH(bool, reported);
        QFETCH(bool, kept);
        if (file != "<missing>")
            write_bytes(history_, file);
        StderrCapture err;
        const DownloadHistory list = load_history(history_);
        const QByteArray console = err.text();
        QVERIFY(list.empty());
        if (reported) {
            QVERIFY2(console.startsWith("Could not load history: "), console.constData());
            QVERIFY(console.endsWith("\n"));
        } else {
            QCOMPARE(console, QByteArray());
        }
        const QStringList files = entries(dir_);
        if (kept) {
            QCOMPARE(files.size(), 1);
            QVERIFY2(files[0].startsWith("downloads.json.unusable-"), qPrintable(files[0]));
            QVERIFY(console.contains(files[0].toUtf8()));
            // The next save writes a fresh history beside the kept file.
            save_history(history_, golden_records());
            QCOMPARE(read_bytes(dir_ + "/" + files[0]), file);
            QCOMPARE(load_history(history_), golden_records());
        }
    }

    // A folder where a file belongs is reported (history) or ignored (settings), never moved.
    void folder_in_place_of_file() {
        QVERIFY(QDir().mkpath(history_));
        QVERIFY(QDir().mkpath(settings_));
        StderrCapture err;
        QVERIFY(load_history(history_).empty());
        QCOMPARE(keys_of(load_settings(settings_)).size(), 4);
        const QByteArray console = err.text();
        QVERIFY2(console.startsWith("Could not load history: "), console.constData());
        QCOMPARE(console.count('\n'), 1);
        QVERIFY(QFileInfo(history_).isDir());
        QVERIFY(QFileInfo(settings_).isDir());
    }

    void kept_files_never_overwrite_each_other() {
        write_bytes(history_, "first");
        load_history(history_);
        write_bytes(history_, "second");
        load_history(history_);
        const QStringList files = entries(dir_);
        QCOMPARE(files.size(), 2);
        QStringList contents;
        for (const QString& f : files)
            contents << QString::fromUtf8(read_bytes(dir_ + "/" + f));
        contents.sort();
        QCOMPARE(contents, QStringList({"first", "second"}));
    }

    // A save that cannot be completed (here the file-size limit stands in for a full disk) leaves
    // the previous file as it was and no half-written file behind.
    void interrupted_save_keeps_previous_data() {
        QTest::addColumn<bool>("history");
        QTest::newRow("history") << true;
        QTest::newRow("settings") << false;
    }
    void interrupted_save_keeps_previous() {
        QFETCH(bool, history);
        const QString path = history ? history_ : settings_;
        DownloadHistory big;
        for (int i = 0; i < 400; ++i)
            big.push_back(golden_records()[i % 2]);
        Settings bigs = Settings::object();
        bigs["theme"] = "dark";
        for (int i = 0; i < 400; ++i)
            bigs["key_" + std::to_string(i)] = std::string(40, 'x');
        if (history)
            save_history(path, golden_records());
        else
            save_settings(path, Settings{{"theme", "light"}, {"num_threads", 8}});
        const QByteArray before = read_bytes(path);
        QVERIFY(before.size() < 4096);

        std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit small = old;
        small.rlim_cur = 4096;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        StderrCapture err;
        if (history)
            save_history(path, big);
        else
            save_settings(path, bigs);
        const QByteArray console = err.text();
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &old), 0);

        QVERIFY2(console.startsWith(history ? "Error saving history: " : "Error saving settings: "),
                 console.constData());
        QVERIFY2(console.contains(qPrintable(qt_error_string(EFBIG))), console.constData()); // the cause
        QCOMPARE(console.count('\n'), 1);
        QCOMPARE(read_bytes(path), before);
        QCOMPARE(entries(dir_), QStringList{QFileInfo(path).fileName()});
        // The next save writes everything.
        if (history) {
            save_history(path, big);
            QCOMPARE(load_history(path), big);
        } else {
            save_settings(path, bigs);
            QCOMPARE(load_settings(path).size(), bigs.size() + 3);
        }
    }

    // A real full disk: a small filesystem mounted for this test in a mount namespace of its own
    // (this same program runs inside it with QLR_FULL_DISK_DIR set).
    void full_disk_names_the_cause() {
        const QString inner = qEnvironmentVariable("QLR_FULL_DISK_DIR");
        if (inner.isEmpty()) {
            QTemporaryDir mount_point;
            QVERIFY(mount_point.isValid());
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("QLR_FULL_DISK_DIR", mount_point.path());
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::MergedChannels);
            // As root a mount namespace will do; otherwise a user namespace maps us to root in it.
            QStringList args =
                geteuid() == 0 ? QStringList{"--mount"} : QStringList{"--user", "--map-root-user", "--mount"};
            args << "sh"
                 << "-c"
                 << "mount -t tmpfs -o size=256k qlr_full \"$0\" || exit 99; exec \"$1\" "
                    "full_disk_names_the_cause"
                 << mount_point.path() << QCoreApplication::applicationFilePath();
            child.start("unshare", args);
            QVERIFY(child.waitForFinished(30000));
            const QByteArray output = child.readAll();
            if (child.exitCode() == 99 || (child.error() == QProcess::FailedToStart))
                QSKIP("no way to mount a small filesystem here");
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
            return;
        }
        const QString history = inner + "/downloads.json", settings = inner + "/settings.json";
        save_history(history, golden_records());
        save_settings(settings, Settings{{"theme", "dark"}});
        const QByteArray history_before = read_bytes(history), settings_before = read_bytes(settings);
        DownloadHistory big;
        Settings bigs = Settings::object();
        for (int i = 0; i < 4000; ++i) {
            big.push_back(golden_records()[0]);
            bigs["key_" + std::to_string(i)] = std::string(100, 'x');
        }
        StderrCapture err;
        save_history(history, big);
        save_settings(settings, bigs);
        {
            // The same through the writer thread.
            FileWriter writer;
            writer.write(
                history,
                history_text(big.size(), [&](std::size_t i) -> const DownloadRecord& { return big[i]; }),
                HISTORY_SAVE_FAILED);
            writer.wait_until_written();
        }
        const QList<QByteArray> lines = err.text().split('\n');
        QCOMPARE(lines.size(), 4);
        const QByteArray cause = ": " + qt_error_string(ENOSPC).toLocal8Bit();
        QCOMPARE(lines[0], "Error saving history: " + QFile::encodeName(history) + cause);
        QCOMPARE(lines[1], "Error saving settings: " + QFile::encodeName(settings) + cause);
        QCOMPARE(lines[2], lines[0]);
        QCOMPARE(read_bytes(history), history_before);
        QCOMPARE(read_bytes(settings), settings_before);
        QCOMPARE(entries(inner), QStringList({"downloads.json", "settings.json"}));
    }

    // A save killed half-way leaves nothing the next start would trip over: the last complete file
    // loads whole; what the saves of earlier versions left beside a file (".saving-<random>") is
    // removed at load; nothing of the user's that merely looks alike is touched.
    void killed_save_leaves_nothing_after_the_next_start() {
        write_bytes(dir_ + "/downloads.json.backup", "mine");
        write_bytes(dir_ + "/settings.json.saving", "mine too");
        QProcess saver;
        saver.start(QStringLiteral(QLR_SAVE_LOOP), {history_});
        QVERIFY(saver.waitForStarted(10000));
        // The loop says when each save begins: killed once a later save than the first is under way.
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += saver.readAllStandardOutput()).count('\n') >= 2, 20000);
        saver.kill(); // by its id, at once
        QVERIFY(saver.waitForFinished(10000));

        const DownloadHistory list = load_history(history_);
        QCOMPARE(list.size(), std::size_t(20000));
        QCOMPARE(entries(dir_),
                 QStringList({"downloads.json", "downloads.json.backup", "settings.json.saving"}));
        write_bytes(dir_ + "/downloads.json.saving-0123456789abcdef", "[");
        write_bytes(dir_ + "/settings.json.saving-0123456789abcdef", "{");
        QCOMPARE(load_history(history_).size(), std::size_t(20000));
        load_settings(settings_);
        QCOMPARE(entries(dir_),
                 QStringList({"downloads.json", "downloads.json.backup", "settings.json.saving"}));
    }

    void record_size_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<qint64>("size");
        QTest::newRow("bytes") << QByteArray(R"({"size": 5368709120})") << qint64(5368709120);
        QTest::newRow("largest") << QByteArray(R"({"size": 9223372036854775807})") << qint64(INT64_MAX);
        QTest::newRow("beyond 64 bits, whole")
            << QByteArray(R"({"size": 18446744073709551615})") << qint64(INT64_MAX);
        QTest::newRow("1e300") << QByteArray(R"({"size": 1e300})") << qint64(INT64_MAX);
        QTest::newRow("-1e300") << QByteArray(R"({"size": -1e300})") << qint64(INT64_MIN);
        QTest::newRow("fraction") << QByteArray(R"({"size": 1536.9})") << qint64(1536);
        QTest::newRow("negative") << QByteArray(R"({"size": -5})") << qint64(-5);
        QTest::newRow("text") << QByteArray(R"({"size": "12"})") << qint64(0);
        QTest::newRow("absent") << QByteArray(R"({})") << qint64(0);
    }
    void record_size() {
        QFETCH(QByteArray, record);
        QFETCH(qint64, size);
        QCOMPARE(qint64(::record_size(DownloadRecord::parse(record.toStdString()))), size);
    }

    void invalid_utf8_text_still_saves() {
        DownloadHistory list = golden_records();
        list[1]["filename"] = "a\xff\xfe.bin";
        StderrCapture err;
        save_history(history_, list);
        QCOMPARE(err.text(), QByteArray());
        const DownloadHistory back = load_history(history_);
        QCOMPARE(back.size(), std::size_t(2));
        QCOMPARE(back[0], list[0]);
        QCOMPARE(back[1].at("filename"), "a\ufffd\ufffd.bin");
        QVERIFY(read_bytes(history_).contains(R"("filename": "a\ufffd\ufffd.bin")"));
    }

    void save_into_missing_folder() {
        StderrCapture err;
        save_settings(dir_ + "/gone/settings.json", Settings{{"theme", "dark"}});
        save_history(dir_ + "/gone/downloads.json", golden_records());
        FileWriter writer;
        writer.write(dir_ + "/gone/unfinished.json", "{}", "Error saving unfinished.json: ");
        writer.wait_until_written();
        const QList<QByteArray> lines = err.text().split('\n');
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines[0].startsWith("Error saving settings: "));
        QVERIFY(lines[1].startsWith("Error saving history: "));
        QVERIFY(lines[2].startsWith("Error saving unfinished.json: " + QFile::encodeName(dir_) + "/gone/"));
        QVERIFY(!QFileInfo::exists(dir_ + "/gone"));
    }

    void typed_reads_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("flag");
        QTest::newRow("absent") << QByteArray("{}") << "fb" << -1 << true;
        QTest::newRow("right types") << QByteArray(R"({"k": "caf\u00e9"})") << QString::fromUtf8("caf\u00e9")
                                     << -1 << true;
        QTest::newRow("int") << QByteArray(R"({"k": 50})") << "fb" << 50 << true;
        QTest::newRow("bool") << QByteArray(R"({"k": false})") << "fb" << -1 << false;
        QTest::newRow("float is no int") << QByteArray(R"({"k": 2.5})") << "fb" << -1 << true;
        QTest::newRow("huge int") << QByteArray(R"({"k": 99999999999})") << "fb" << 2147483647 << true;
        QTest::newRow("null") << QByteArray(R"({"k": null})") << "fb" << -1 << true;
        QTest::newRow("not an object") << QByteArray("[1]") << "fb" << -1 << true;
    }
    void typed_reads() {
        QFETCH(QByteArray, json);
        QFETCH(QString, text);
        QFETCH(int, number);
        QFETCH(bool, flag);
        const Settings s = Settings::parse(json.toStdString());
        QCOMPARE(setting_text(s, "k", "fb"), text);
        QCOMPARE(setting_int(s, "k", -1), number);
        QCOMPARE(setting_bool(s, "k", true), flag);
    }

    // The preferences as every reader sees them: the default where the file has none (or another
    // JSON type), the lowest of the range below it, a hand-edited number above it as written.
    void setting_table_reads_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QList<int>>("numbers"); // threads, slots, tries, speed limit
        QTest::addColumn<bool>("clipboard");
        QTest::addColumn<QString>("theme");
        QTest::newRow("absent") << QByteArray("{}") << QList<int>{8, 3, 5, 0} << true << "light";
        QTest::newRow("below the range")
            << QByteArray(R"({"num_threads": 0, "concurrent_downloads": -2, "tries": 0, "speed_limit": -5})")
            << QList<int>{1, 1, 1, 0} << true << "light";
        QTest::newRow("above the range")
            << QByteArray(R"({"num_threads": 50, "concurrent_downloads": 20, "tries": 99, "speed_limit": 7})")
            << QList<int>{50, 20, 99, 7} << true << "light";
        QTest::newRow("other JSON types")
            << QByteArray(R"({"num_threads": "4", "tries": 2.5, "clipboard_monitor": "no", "theme": 1})")
            << QList<int>{8, 3, 5, 0} << true << "light";
        QTest::newRow("as written") << QByteArray(R"({"clipboard_monitor": false, "theme": "dark"})")
                                    << QList<int>{8, 3, 5, 0} << false << "dark";
    }
    void setting_table_reads() {
        QFETCH(QByteArray, json);
        QFETCH(QList<int>, numbers);
        QFETCH(bool, clipboard);
        QFETCH(QString, theme);
        using namespace setting_keys;
        const Settings s = Settings::parse(json.toStdString());
        QCOMPARE((QList<int>{setting(s, NUM_THREADS), setting(s, CONCURRENT_DOWNLOADS), setting(s, TRIES),
                             setting(s, SPEED_LIMIT)}),
                 numbers);
        QCOMPARE(setting(s, CLIPBOARD_MONITOR), clipboard);
        QCOMPARE(setting(s, THEME), theme);
    }

private:
    std::unique_ptr<QTemporaryDir> home_;
    QString dir_, settings_, history_;
};

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settings_store.moc"
