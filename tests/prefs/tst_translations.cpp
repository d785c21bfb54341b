/*
 * Pins the texts of the message catalogues and the rules for choosing a language and filling in a
 * text. Several tests run by rows: a function ending in _data adds them, and Qt Test calls its
 * partner once per row to fetch the columns by name. The catalogue tests name a language and read
 * its table from load_translation through the small helpers. The tests of _t and _status_label
 * first set the current language, which lives outside the test class, so cleanup() puts it back to
 * en. The detect_language tests leave it alone: they prepare temporary folders and compare the
 * code that is returned.
 */
#include "prefs/translations.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The 69 message keys, in catalogue order; the last eleven are the ones only en and tr carry.
const QStringList ALL_KEYS = {"window_title",
                              "toolbar_add",
                              "toolbar_delete",
                              "toolbar_settings",
                              "col_actions",
                              "col_filename",
                              "col_size",
                              "col_status",
                              "col_progress",
                              "col_speed",
                              "col_timeleft",
                              "col_duration",
                              "col_date",
                              "status_Completed",
                              "status_Error",
                              "status_Downloading",
                              "status_Paused",
                              "status_Queued",
                              "status_Waiting...",
                              "date_today",
                              "date_yesterday",
                              "sb_downloading",
                              "sb_completed",
                              "sb_error",
                              "sb_total",
                              "sb_items",
                              "sb_speed",
                              "sb_ready",
                              "dlg_add_title",
                              "dlg_add_label",
                              "dlg_delete_title",
                              "dlg_delete_msg",
                              "dlg_no_sel_title",
                              "dlg_no_sel_msg",
                              "dlg_exists_title",
                              "dlg_exists_text",
                              "dlg_exists_info",
                              "btn_overwrite",
                              "btn_rename",
                              "btn_cancel",
                              "err_download_title",
                              "err_download_msg",
                              "err_folder_title",
                              "err_folder_msg",
                              "tray_show",
                              "tray_quit",
                              "settings_title",
                              "settings_tab_general",
                              "settings_tab_downloads",
                              "settings_theme",
                              "settings_folder",
                              "settings_browse",
                              "settings_threads",
                              "settings_concurrent",
                              "settings_language",
                              "settings_lang_restart",
                              "theme_light",
                              "theme_dark",
                              "update_title",
                              "update_balloon",
                              "update_now",
                              "update_later",
                              "update_downloading",
                              "update_error",
                              "update_notes_label",
                              "settings_clipboard",
                              "clipboard_detected",
                              "clipboard_download",
                              "clipboard_ignore"};
// Where key_sets() cuts ALL_KEYS: entries 0 to 57 end with "theme_dark", and "update_title" at 58
// starts the rest. A key added for all languages has to go before that point and raise this
// number; one for en and tr alone goes after it.
constexpr int SHARED_KEYS = 58;

// Keeps table order and any repeated key, which key_sets() needs in order to notice a duplicate.
QStringList keys_of(MessageTable table) {
    QStringList keys;
    for (const CatalogueEntry& e : table)
        keys << QString::fromUtf8(e.key);
    return keys;
}

// Linear search, first match wins. A key the table lacks gives a null QString, so a comparison
// with a non-empty text fails instead of crashing.
QString text_of(MessageTable table, const QString& key) {
    for (const CatalogueEntry& e : table)
        if (key == QString::fromUtf8(e.key))
            return QString::fromUtf8(e.text);
    return {};
}

// Collects names such as {row} with their braces. Only lower-case letters and underscores count,
// and a placeholder used twice is listed twice, so two texts match only if each name occurs
// equally often.
QStringList placeholders(const QString& text) {
    static const QRegularExpression re(QStringLiteral("\\{[a-z_]+\\}"));
    QStringList found;
    for (auto it = re.globalMatch(text); it.hasNext();)
        found << it.next().captured();
    // Word order differs between languages: a text with {message} before {row} has to compare
    // equal to one with {row} first.
    found.sort();
    return found;
}

// QVERIFY returns from the function it stands in, so a failed open ends this helper and marks the
// test as failed, but the caller carries on.
void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The file is closed when f goes out of scope, so the bytes are written out before the caller
    // has the file read.
    f.write(bytes);
}

} // namespace

// Qt Test finds the private slots through the meta-object, so a new test needs only a slot here,
// plus a slot of the same name ending in _data if it has rows.
class TestTranslations : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after each test function and after each data row, so a language set by
    // t() or status_label() can't leak into the next one, even when a check fails halfway.
    void cleanup() { set_current_language("en"); }

    // Fixes the codes, the names in their own script and the order in one comparison. Adding,
    // renaming or moving a language means changing this list too.
    void language_names() {
        const QStringList expected = {"en English",  "tr Türkçe",     "de Deutsch",    "fr Français",
                                      "es Español",  "pt Português",  "ru Русский",    "ja 日本語",
                                      "it Italiano", "nl Nederlands", "zh 中文(简体)", "ko 한국어",
                                      "hi हिन्दी"};
        QStringList names;
        for (const LanguageName& l : LANGUAGE_NAMES)
            names << QString::fromUtf8(l.code) + " " + QString::fromUtf8(l.name);
        QCOMPARE(names, expected);
        // Both arrays must list the languages in the same order, so that index i means the same
        // language in each.
        for (std::size_t i = 0; i < TRANSLATIONS.size(); ++i)
            QCOMPARE(QString(TRANSLATIONS[i].code), QString(LANGUAGE_NAMES[i].code));
    }

    // One row per listed language, named by its code, so a new language is covered without
    // touching the tests. texts_match_english() uses the same rows.
    void key_sets_data() {
        QTest::addColumn<QString>("code");
        for (const LanguageName& l : LANGUAGE_NAMES)
            QTest::newRow(l.code) << QString::fromUtf8(l.code);
    }
    void key_sets() {
        QFETCH(QString, code);
        const QStringList keys = keys_of(load_translation(code));
        QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), keys.size()); // no key twice
        // English and Turkish must have all 69 keys; the others must have exactly the first 58, so
        // one extra key in de fails just as a missing one does.
        const bool full = code == "en" || code == "tr";
        QStringList expected = full ? ALL_KEYS : ALL_KEYS.mid(0, SHARED_KEYS);
        // Both lists are sorted because only the set of keys matters here, not their order in the
        // table.
        QStringList sorted = keys;
        sorted.sort();
        expected.sort();
        QCOMPARE(sorted, expected);
    }

    // Same placeholders, line breaks and closing colon as the English text; nothing left empty.
    void texts_match_english_data() { key_sets_data(); }
    void texts_match_english() {
        QFETCH(QString, code);
        const MessageTable table = load_translation(code);
        const MessageTable english = load_translation("en");
        // Walks the language's own entries, so a key it leaves out isn't examined here; key_sets()
        // covers that.
        for (const CatalogueEntry& e : table) {
            const QString key = QString::fromUtf8(e.key);
            const QString text = QString::fromUtf8(e.text);
            const QString en = text_of(english, key);
            QVERIFY2(!text.trimmed().isEmpty(), qPrintable(key));
            QVERIFY2(placeholders(text) == placeholders(en), qPrintable(key));
            QVERIFY2(text.count('\n') == en.count('\n'), qPrintable(key));
            QVERIFY2(text.endsWith(':') == en.endsWith(':'), qPrintable(key + ": " + text));
            // Checked in one direction only: where English breaks the line right after a colon,
            // the translation must too, but a translation may have that pair where English
            // doesn't.
            if (en.contains(":\n"))
                QVERIFY2(text.contains(":\n"), qPrintable(key));
            // Three separate dots are required; the single ellipsis character would fail.
            if (key.startsWith("status_Waiting") || key == "settings_browse")
                QVERIFY2(text.endsWith("..."), qPrintable(key));
        }
        // The window title is a name and stays the same in each language.
        QCOMPARE(text_of(table, "window_title"), QString("Quillary QLR"));
    }

    // The part of the key after "status_" is the English text itself, dots included: "Waiting..."
    // is stored under "status_Waiting...". Rewording an English status therefore means renaming
    // its key in each table.
    void status_keys_are_status_texts() {
        for (const QString& s : {"Completed", "Error", "Downloading", "Paused", "Queued", "Waiting..."})
            QCOMPARE(text_of(load_translation("en"), "status_" + s), s);
        QCOMPARE(text_of(load_translation("tr"), "status_Waiting..."), QString("Bekliyor..."));
    }

    void load_translation_unknown_is_english() {
        // Compares addresses, not contents: an unknown code must give the English table itself,
        // not a copy. Codes are case-sensitive, so "DE" counts as unknown.
        QCOMPARE(load_translation("xx").data(), load_translation("en").data());
        QCOMPARE(load_translation("").data(), load_translation("en").data());
        QCOMPARE(load_translation("DE").data(), load_translation("en").data());
        // Shows that "de" isn't caught by the fallback: its table has 58 entries where the English
        // one has 69.
        QCOMPARE(int(load_translation("de").size()), SHARED_KEYS);
    }

    // Each row gives a language, a key, the values to fill in and the full text that _t must
    // return.
    void t_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<QString>("expected");
        QTest::newRow("value filled")
            << "en"
            << "dlg_delete_msg" << QVariantMap{{"n", 3}} << "Are you sure you want to delete 3 item(s)?";
        // With no values the text comes back as stored, braces included.
        QTest::newRow("no values keeps braces")
            << "en"
            << "dlg_delete_msg" << QVariantMap{} << "Are you sure you want to delete {n} item(s)?";
        // A key found in neither the chosen language nor English is returned as the text.
        QTest::newRow("missing key") << "de"
                                     << "no_such_key" << QVariantMap{} << "no_such_key";
        // Filling in also applies when the key stands in for the text: {n} with n = 1 turns
        // "no_{n}_key" into "no_1_key".
        QTest::newRow("missing key, values") << "en"
                                             << "no_{n}_key" << QVariantMap{{"n", 1}} << "no_1_key";
        QTest::newRow("window_title ja") << "ja"
                                         << "window_title" << QVariantMap{} << "Quillary QLR";
        QTest::newRow("two values tr") << "tr"
                                       << "err_download_msg" << QVariantMap{{"row", 5}, {"message", "boom"}}
                                       << QString::fromUtf8("5. satırda hata oluştu:\nboom");
        // Values that look like placeholders must survive, so filling has to be a single pass over
        // the stored text. Replacing one name after the other would go wrong: {row} first gives
        // "{message}:\n{message}", and the second step then turns both into {row}.
        QTest::newRow("value not expanded again")
            << "en"
            << "err_download_msg" << QVariantMap{{"row", "{message}"}, {"message", "{row}"}}
            << "An error occurred for item in row {message}:\n{row}";
        // A placeholder without a value stays visible in the result, while the others are still
        // filled.
        QTest::newRow("unnamed placeholder stays") << "en"
                                                   << "err_download_msg" << QVariantMap{{"row", 2}}
                                                   << "An error occurred for item in row 2:\n{message}";
        QTest::newRow("de own text") << "de"
                                     << "col_filename" << QVariantMap{} << "Dateiname";
        // German lacks the update and clipboard keys, so _t takes the English text for that key
        // alone, and still fills in the version. The row before shows that German is otherwise
        // used.
        QTest::newRow("de update in English")
            << "de"
            << "update_balloon" << QVariantMap{{"version", "2.5"}} << "QLR 2.5 is ready. Update now?";
        QTest::newRow("de clipboard in English") << "de"
                                                 << "clipboard_download" << QVariantMap{} << "Download";
        QTest::newRow("de clipboard label") << "de"
                                            << "settings_clipboard" << QVariantMap{} << "Monitor clipboard:";
        QTest::newRow("tr update") << "tr"
                                   << "update_balloon" << QVariantMap{{"version", "2.5"}}
                                   << QString::fromUtf8("QLR 2.5 hazır. Şimdi güncellensin mi?");
        QTest::newRow("unknown language") << "xx"
                                          << "theme_dark" << QVariantMap{} << "Dark";
    }
    void t() {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(QVariantMap, values);
        QFETCH(QString, expected);
        set_current_language(language);
        // A listed code is kept as given; for "xx", is_language_code is false and the current
        // language must read "en".
        QCOMPARE(current_language(), is_language_code(language) ? language : QString("en"));
        QCOMPARE(_t(key, values), expected);
    }

    // Each row gives the current language, a status and the label expected for it.
    void status_label_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("expected");
        QTest::newRow("tr Paused") << "tr"
                                   << "Paused" << QString::fromUtf8("Duraklatıldı");
        QTest::newRow("tr Waiting") << "tr"
                                    << "Waiting..."
                                    << "Bekliyor...";
        // A text that is already a label passes through unchanged, so translating a second time
        // does no harm.
        QTest::newRow("already translated")
            << "tr" << QString::fromUtf8("Duraklatıldı") << QString::fromUtf8("Duraklatıldı");
        // A status without an entry comes back as it was, not as "status_Unknown", which is what
        // _t would return for the missing key.
        QTest::newRow("no status key") << "de"
                                       << "Unknown"
                                       << "Unknown";
        QTest::newRow("empty") << "en"
                               << ""
                               << "";
        // The lookup is case-sensitive: "completed" doesn't find "status_Completed".
        QTest::newRow("wrong case") << "en"
                                    << "completed"
                                    << "completed";
        QTest::newRow("ja Completed") << "ja"
                                      << "Completed" << QString::fromUtf8("完了");
        QTest::newRow("en Queued") << "en"
                                   << "Queued"
                                   << "Queued";
    }
    void status_label() {
        QFETCH(QString, language);
        QFETCH(QString, status);
        QFETCH(QString, expected);
        set_current_language(language);
        QCOMPARE(_status_label(status), expected);
    }

    // The rows fix the order of the sources: language.txt, then "language" in the settings file,
    // then the locale, then en. A source whose value isn't usable is passed over and the next one
    // is tried.
    void detect_language_data() {
        QTest::addColumn<QByteArray>("language_txt"); // "<none>" for no file
        QTest::addColumn<QByteArray>("settings");     // "<none>" for no file
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        // A marker is needed because an empty byte array would mean a file that exists but is
        // empty, which is a different case from no file.
        const QByteArray none = "<none>";
        QTest::newRow("file de\\n") << QByteArray("de\n") << none << "C"
                                    << "de";
        // Spaces, tabs and line ends around the code are ignored.
        QTest::newRow("file trimmed") << QByteArray(" \tja \r\n") << none << "C"
                                      << "ja";
        QTest::newRow("file DE") << QByteArray("DE") << none << "C"
                                 << "en";
        // The file must hold an exact code. "en-US" isn't shortened to "en", so the locale tr_TR
        // decides and gives tr.
        QTest::newRow("file en-US, locale next") << QByteArray("en-US") << none << "tr_TR"
                                                 << "tr";
        // The literal is split because a hex escape takes in as many hex digits as follow, and d
        // and e are hex digits: written in one piece, \xBFde would be a single escape. The byte
        // order mark keeps "de" from being accepted, so the setting fr is used.
        QTest::newRow("file with BOM") << QByteArray("\xEF\xBB\xBF"
                                                     "de")
                                       << QByteArray(R"({"language": "fr"})") << "C"
                                       << "fr";
        // The byte 0xFF can't occur in UTF-8, so the file is passed over and the setting decides.
        QTest::newRow("file bad UTF-8") << QByteArray("d\xff") << QByteArray(R"({"language": "fr"})") << "C"
                                        << "fr";
        QTest::newRow("file beats setting")
            << QByteArray("nl") << QByteArray(R"({"language": "fr"})") << "tr_TR"
            << "nl";
        QTest::newRow("setting") << none << QByteArray(R"({"theme": "dark", "language": "ko"})") << "tr_TR"
                                 << "ko";
        QTest::newRow("setting wrong case") << none << QByteArray(R"({"language": "KO"})") << "de_DE"
                                            << "de";
        QTest::newRow("setting empty") << none << QByteArray(R"({"language": ""})") << "C"
                                       << "en";
        // A number under "language" is passed over like an unknown code, and so are broken JSON
        // and a top-level array in the rows below; es_ES then gives es.
        QTest::newRow("setting not text") << none << QByteArray(R"({"language": 3})") << "es_ES"
                                          << "es";
        QTest::newRow("settings not JSON") << none << QByteArray("{\"language\": \"ko") << "es_ES"
                                           << "es";
        QTest::newRow("settings array") << none << QByteArray(R"([{"language": "ko"}])") << "es_ES"
                                        << "es";
        QTest::newRow("locale tr_TR") << none << none << "tr_TR"
                                      << "tr";
        // Only the part before the underscore counts, so zh_TW selects zh, the one Chinese
        // catalogue.
        QTest::newRow("locale zh_TW") << none << none << "zh_TW"
                                      << "zh";
        QTest::newRow("locale xx_YY") << none << none << "xx_YY"
                                      << "en";
        QTest::newRow("locale pt_BR") << none << none << "pt_BR"
                                      << "pt";
        QTest::newRow("locale without region") << none << none << "hi"
                                               << "hi";
        // Unlike the file and the setting, where "DE" and "KO" are refused, the locale is matched
        // without regard to case.
        QTest::newRow("locale upper case") << none << none << "RU_RU"
                                           << "ru";
        QTest::newRow("locale C") << none << none << "C"
                                  << "en";
        QTest::newRow("no locale") << none << none << ""
                                   << "en";
    }
    void detect_language() {
        QFETCH(QByteArray, language_txt);
        QFETCH(QByteArray, settings);
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        // Fresh folders for each row, deleted when the function returns, so a file from one row
        // can't decide the next. Two are used because language.txt is looked up in the first,
        // while the settings file is passed by its full path.
        QTemporaryDir exe_dir, data_dir;
        if (language_txt != "<none>")
            write_file(exe_dir.filePath("language.txt"), language_txt);
        if (settings != "<none>")
            write_file(data_dir.filePath("settings.json"), settings);
        // The leading :: is required: inside the class the plain name means this test slot, which
        // hides the free function.
        QCOMPARE(::detect_language(exe_dir.path(), data_dir.filePath("settings.json"), locale), expected);
    }

    // Run by ctest with LC_ALL set; skipped in the plain run.
    void system_locale_step() {
        const QString expected = qEnvironmentVariable("QLR_TEST_EXPECT_LANGUAGE");
        if (expected.isEmpty())
            QSKIP("needs QLR_TEST_EXPECT_LANGUAGE and a user locale in the environment");
        // Both folders stay empty, so the file and the setting can't decide, and leaving out the
        // locale argument makes the function use its default for it.
        QTemporaryDir exe_dir, data_dir;
        QCOMPARE(::detect_language(exe_dir.path(), data_dir.filePath("settings.json")), expected);
    }
};

// Starts a QCoreApplication without any GUI, so the tests run without a display. The .moc include
// must stay below the class, because Q_OBJECT in a .cpp file needs its generated code compiled
// where the class is already defined.
QTEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"
