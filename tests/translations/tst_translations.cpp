/*
 * Checks the message catalogues of all languages and the functions that look texts up in them. The
 * catalogue tests load one language's table and hold it against the English one, key by key, with
 * helpers that map counted forms to their English counterpart. The lookup tests run tables of
 * inputs through translation, plural choice and language detection. Some lookups take a language
 * code; _t, _tn and _status_label use the current language instead, so tests set that first and
 * cleanup() puts English back.
 */
#include "translations/translations.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The window's original message keys; every language carries each of them.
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

// A counted text is stored as several keys, a base plus one of these endings. A plain key must not
// end in one of them, or the helpers below would take it for a counted form.
const QStringList PLURAL_SUFFIXES = {"_one", "_few", "_many", "_other"};

// The base of a counted text's form ("sb_item_count" of "sb_item_count_one"), or empty.
QString plural_base(const QString& key) {
    // "sb_item_count_few" ends in "_few" and gives "sb_item_count"; "window_title" matches no
    // ending and gives an empty string, which callers read as "not counted".
    for (const QString& suffix : PLURAL_SUFFIXES)
        if (key.endsWith(suffix))
            return key.chopped(suffix.size());
    return {};
}

// The English text a language's entry answers to: a counted form answers to English "other".
QString english_of(const QString& key) {
    // English has no "few" or "many" entry to compare with, so "sb_item_count_few" answers to
    // "sb_item_count_other".
    const QString base = plural_base(key);
    return base.isEmpty() ? key : base + "_other";
}

// How a language ends a label: French with a no-break space before the colon, Japanese and
// Chinese with the full-width colon.
QString colon_of(const QString& code) {
    if (code == "fr")
        return QString::fromUtf8("\u00a0:");
    if (code == "ja" || code == "zh")
        return QString::fromUtf8("：");
    return ":";
}
QString ellipsis_of(const QString& code) {
    return code == "ja" || code == "zh" ? QString::fromUtf8("…") : QString("...");
}

// Keeps table order and repeated keys; key_sets() relies on the repeats to notice a key entered
// twice.
QStringList keys_of(MessageTable table) {
    QStringList keys;
    for (const CatalogueEntry& e : table)
        keys << QString::fromUtf8(e.key);
    return keys;
}

// Searches from the front and returns the first match. A missing key gives an empty string, not
// the key itself as translate() does.
QString text_of(MessageTable table, const QString& key) {
    for (const CatalogueEntry& e : table)
        if (key == QString::fromUtf8(e.key))
            return QString::fromUtf8(e.text);
    return {};
}

// Sorted, so a translation may put its placeholders in another order: "{row} {message}" and
// "{message} {row}" give the same list. Repeats are kept, so using one twice where English uses it
// once is a mismatch.
QStringList placeholders(const QString& text) {
    // Matches lower-case letters and underscores only; a name with a digit or capital would go
    // unnoticed on both sides.
    static const QRegularExpression re(QStringLiteral("\\{[a-z_]+\\}"));
    QStringList found;
    for (auto it = re.globalMatch(text); it.hasNext();)
        found << it.next().captured();
    found.sort();
    return found;
}

// Returns void because QVERIFY leaves the function with a plain return. The file is closed when f
// goes out of scope, so the bytes are on disk before the caller goes on to read them.
void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

// key_sets_data() supplies one row per language, and the other per-language checks reuse it, so a
// new entry in LANGUAGE_NAMES is covered by all of them.
class TestTranslations : public QObject {
    Q_OBJECT
private slots:
    // Runs after each data row, so a row that sets a language cannot change the result of a later
    // one.
    void cleanup() { set_current_language("en"); }

    void language_names() {
        // The order is checked too, since the whole list is compared.
        const QStringList expected = {"en English",  "tr Türkçe",     "de Deutsch",    "fr Français",
                                      "es Español",  "pt Português",  "ru Русский",    "ja 日本語",
                                      "it Italiano", "nl Nederlands", "zh 中文(简体)", "ko 한국어",
                                      "hi हिन्दी"};
        QStringList names;
        for (const LanguageName& l : LANGUAGE_NAMES)
            names << QString::fromUtf8(l.code) + " " + QString::fromUtf8(l.name);
        QCOMPARE(names, expected);
        // The two arrays run in parallel: index i must name the same language in both, so an entry
        // added to one has to go in the same place in the other.
        for (std::size_t i = 0; i < TRANSLATIONS.size(); ++i)
            QCOMPARE(QString(TRANSLATIONS[i].code), QString(LANGUAGE_NAMES[i].code));
    }

    void key_sets_data() {
        QTest::addColumn<QString>("code");
        for (const LanguageName& l : LANGUAGE_NAMES)
            QTest::newRow(l.code) << QString::fromUtf8(l.code);
    }
    // Every key of English, each counted text in exactly the forms the language's rule picks, and
    // no key twice.
    void key_sets() {
        QFETCH(QString, code);
        const QStringList keys = keys_of(load_translation(code));
        // A set drops repeats, so the sizes differ as soon as one key occurs twice.
        QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());
        QStringList expected;
        QSet<QString> counted;
        // Splits the English keys into plain ones, expected as they are, and counted bases. The
        // bases go into a set because one base turns up once for each of its English forms.
        for (const QString& key : keys_of(load_translation("en"))) {
            const QString base = plural_base(key);
            if (base.isEmpty())
                expected << key;
            else
                counted.insert(base);
        }
        // Expands each base by the forms of the language under test. A form too many is caught
        // just like a missing one, and English itself is checked against its own rule.
        for (const QString& base : counted)
            for (PluralForm form : plural_forms(code))
                expected << base + "_" + plural_suffix(form);
        // The expected list is derived from English, so a key deleted from all languages at once
        // would pass without this fixed list. The catalogue may hold more keys than the list.
        for (const QString& key : ALL_KEYS)
            QVERIFY2(expected.contains(key), qPrintable(key));
        // List comparison depends on order, and iterating a QSet has no fixed order, so both sides
        // are sorted first.
        QStringList sorted = keys;
        sorted.sort();
        expected.sort();
        QCOMPARE(sorted, expected);
    }

    // Same placeholders and line breaks as the English text, a closing colon and ellipsis in the
    // language's own form where English has one; nothing left empty.
    void texts_match_english_data() { key_sets_data(); }
    // Walks the language's own entries, so it does not see a key that is absent; key_sets() covers
    // that.
    void texts_match_english() {
        QFETCH(QString, code);
        const MessageTable table = load_translation(code);
        const MessageTable english = load_translation("en");
        const QString colon = colon_of(code);
        for (const CatalogueEntry& e : table) {
            const QString key = QString::fromUtf8(e.key);
            const QString text = QString::fromUtf8(e.text);
            // For the Russian "sb_item_count_few" this fetches the English "sb_item_count_other";
            // a plain key fetches its own English text.
            const QString en = text_of(english, english_of(key));
            const QByteArray where = (key + ": " + text).toUtf8();
            QVERIFY2(!text.trimmed().isEmpty(), where);
            // Compares names and number of placeholders. One that is misspelt would stay in the
            // shown text, because a placeholder without a value is left alone.
            QVERIFY2(placeholders(text) == placeholders(en), where);
            QVERIFY2(text.count('\n') == en.count('\n'), where);
            // Works both ways: a closing colon that English lacks fails just like one that is
            // missing. For Japanese and Chinese the full-width colon is looked for.
            QVERIFY2(text.endsWith(colon) == en.endsWith(':'), where);
            // Covers a colon in the middle of a text, as in "An error occurred for item in row
            // {row}:\n{message}", which the check on the ending does not reach.
            if (en.contains(":\n"))
                QVERIFY2(text.contains(colon + "\n"), where);
            // Works one way only: a language may end in an ellipsis where English has none.
            if (en.endsWith("..."))
                QVERIFY2(text.endsWith(ellipsis_of(code)), where);
        }
        // The title is a name and stays the same in all languages.
        QCOMPARE(text_of(table, "window_title"), QString("Quillary QLR"));
    }

    // The punctuation each language's typography asks for.
    void typography_data() { key_sets_data(); }
    void typography() {
        QFETCH(QString, code);
        const QChar nbsp(0x00a0);
        for (const CatalogueEntry& e : load_translation(code)) {
            const QString key = QString::fromUtf8(e.key);
            const QString text = QString::fromUtf8(e.text);
            const QByteArray where = (key + ": " + text).toUtf8();
            // A unit text needs a placeholder for its number, and a gap before the unit has to be
            // something other than a plain space, where a line could break.
            if (key.startsWith("unit_")) // a number and its unit never wrap apart
                QVERIFY2(!text.contains(' ') && text.contains('{'), where);
            if (code == "fr") {
                for (qsizetype i = 0; i < text.size(); ++i) {
                    // i > 0 is tested first, so a mark at the very start fails instead of reading
                    // index -1.
                    if (QStringLiteral(":?!;»").contains(text[i]))
                        QVERIFY2(i > 0 && text[i - 1] == nbsp, where);
                    // The opening quote mirrors this, with the no-break space after it; the bounds
                    // test comes first here as well.
                    if (text[i] == u'«')
                        QVERIFY2(i + 1 < text.size() && text[i + 1] == nbsp, where);
                }
            }
            if (code == "ja" || code == "zh") {
                // These ASCII marks are barred anywhere in a Japanese or Chinese text, including a
                // comma between digits or brackets around a plural ending.
                for (QChar c : QStringLiteral(":?!();,'\""))
                    QVERIFY2(!text.contains(c), where);
                QVERIFY2(!text.contains("..."), where);
            }
            if (code != "en") // English keeps the original ASCII quotes; the rest use their own
                QVERIFY2(!text.contains("'{"), where);
        }
    }

    // The asterisk of the two formats that need FFmpeg is explained by the note that starts with one.
    void video_format_asterisks_data() { key_sets_data(); }
    void video_format_asterisks() {
        QFETCH(QString, code);
        QVERIFY(translate(code, "video_format_1080p").endsWith('*'));
        QVERIFY(translate(code, "video_format_mp3").endsWith('*'));
        // The space after the asterisk is part of the check, so the note reads as a footnote to
        // the two marked formats.
        QVERIFY(translate(code, "video_note").startsWith("* "));
        // The other formats must carry no asterisk at all, or the note would seem to apply to them
        // too.
        for (const QString id : {"best_mp4", "720p", "480p", "m4a"})
            QVERIFY(!translate(code, "video_format_" + id).contains('*'));
    }

    // One unit system (1 KB = 1024 bytes, as sizes and speeds are shown): the speed limit is asked
    // for in the unit the speeds read in, and no binary prefixes appear anywhere.
    void one_unit_system_data() { key_sets_data(); }
    void one_unit_system() {
        QFETCH(QString, code);
        // Filling {n} with nothing leaves the bare unit. trimmed() also strips a no-break space,
        // so the gap between number and unit goes with it.
        const QString unit = translate(code, "unit_kbps", {{"n", ""}}).trimmed();
        // The settings field must show exactly the unit in which speeds are displayed, while the
        // limit dialog has only to mention it somewhere in its label.
        QCOMPARE(translate(code, "settings_speed_unit"), unit);
        QVERIFY2(translate(code, "dlg_limit_label").contains(unit),
                 qPrintable(translate(code, "dlg_limit_label")));
        // Searches for the Latin, French and Cyrillic spellings in each language's table, and
        // reports the key of an offending entry.
        for (const CatalogueEntry& e : load_translation(code))
            for (const char* binary : {"KiB", "MiB", "GiB", "Kio", "Mio", "Gio", "КиБ", "МиБ", "ГиБ"})
                QVERIFY2(!QString::fromUtf8(e.text).contains(QString::fromUtf8(binary)), e.key);
    }

    // The badge texts of the six status keys; "Waiting..." is a download being started, and reads so.
    void status_keys_are_status_texts() {
        // In English these badge texts equal the part of the key after "status_", which is also
        // the string that _status_label() is given.
        for (const QString& s : {"Completed", "Error", "Downloading", "Paused", "Queued"})
            QCOMPARE(text_of(load_translation("en"), "status_" + s), s);
        QCOMPARE(text_of(load_translation("en"), "status_Waiting..."), QString("Starting..."));
        QCOMPARE(text_of(load_translation("tr"), "status_Waiting..."), QString::fromUtf8("Başlıyor..."));
        // Queued and starting rows must not read as the same word in any language.
        for (const LanguageName& l : LANGUAGE_NAMES) {
            const MessageTable table = load_translation(l.code);
            QString starting = text_of(table, "status_Waiting...");
            // Both ellipsis forms are removed first; otherwise "Queued" and "Queued..." would
            // count as different words.
            starting.remove("...").remove(QString::fromUtf8("…"));
            QVERIFY2(text_of(table, "status_Queued") != starting, l.code);
        }
    }

    void load_translation_unknown_is_english() {
        // Compares addresses, not contents: an unknown, empty or wrongly cased code must give the
        // English table itself.
        QCOMPARE(load_translation("xx").data(), load_translation("en").data());
        QCOMPARE(load_translation("").data(), load_translation("en").data());
        QCOMPARE(load_translation("DE").data(), load_translation("en").data());
        // Guards the lines above, which would also pass if each code led to English.
        QVERIFY(load_translation("de").data() != load_translation("en").data());
    }

    void t_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<QString>("expected");
        QTest::newRow("value filled")
            << "en"
            << "dlg_delete_msg" << QVariantMap{{"n", 3}} << "Are you sure you want to delete 3 item(s)?";
        // With no values the braces stay as they are, so a caller can fetch the pattern itself.
        QTest::newRow("no values keeps braces")
            << "en"
            << "dlg_delete_msg" << QVariantMap{} << "Are you sure you want to delete {n} item(s)?";
        // A missing key comes back as its own text, which keeps a gap visible on screen without
        // failing.
        QTest::newRow("missing key") << "de"
                                     << "no_such_key" << QVariantMap{} << "no_such_key";
        // The returned key is filled like any other text, so "no_{n}_key" with n = 1 becomes
        // "no_1_key".
        QTest::newRow("missing key, values") << "en"
                                             << "no_{n}_key" << QVariantMap{{"n", 1}} << "no_1_key";
        QTest::newRow("window_title ja") << "ja"
                                         << "window_title" << QVariantMap{} << "Quillary QLR";
        QTest::newRow("two values tr") << "tr"
                                       << "err_download_msg" << QVariantMap{{"row", 5}, {"message", "boom"}}
                                       << QString::fromUtf8("5. satırda hata oluştu:\nboom");
        // Filling has to be a single pass. Replacing {row} first and {message} second would turn
        // the inserted "{message}" into "{row}" and give "row {row}:\n{row}"; here inserted text
        // is not examined again.
        QTest::newRow("value not expanded again")
            << "en"
            << "err_download_msg" << QVariantMap{{"row", "{message}"}, {"message", "{row}"}}
            << "An error occurred for item in row {message}:\n{row}";
        // Leaving one value out does not stop the others from being filled; the unfilled name
        // stays in braces.
        QTest::newRow("unnamed placeholder stays") << "en"
                                                   << "err_download_msg" << QVariantMap{{"row", 2}}
                                                   << "An error occurred for item in row 2:\n{message}";
        QTest::newRow("de own text") << "de"
                                     << "col_filename" << QVariantMap{} << "Dateiname";
        QTest::newRow("de update") << "de"
                                   << "update_balloon" << QVariantMap{{"version", "2.5"}}
                                   << "QLR 2.5 ist bereit. Jetzt aktualisieren?";
        QTest::newRow("de clipboard") << "de"
                                      << "clipboard_download" << QVariantMap{} << "Herunterladen";
        QTest::newRow("de clipboard label")
            << "de"
            << "settings_clipboard" << QVariantMap{} << QString::fromUtf8("Zwischenablage überwachen:");
        QTest::newRow("de section header") << "de"
                                           << "settings_section_appearance" << QVariantMap{} << "Darstellung";
        QTest::newRow("fr colon") << "fr"
                                  << "settings_language" << QVariantMap{}
                                  << QString::fromUtf8("Langue\u00a0:");
        QTest::newRow("ja quotes") << "ja"
                                   << "dlg_retry_msg" << QVariantMap{{"name", "a.zip"}}
                                   << QString::fromUtf8(
                                          "「a.zip」はダウンロード済みです。もう一度ダウンロードしますか？");
        QTest::newRow("tr update") << "tr"
                                   << "update_balloon" << QVariantMap{{"version", "2.5"}}
                                   << QString::fromUtf8("QLR 2.5 hazır. Şimdi güncellensin mi?");
        // An unknown language falls back to the English text and not to the key.
        QTest::newRow("unknown language") << "xx"
                                          << "theme_dark" << QVariantMap{} << "Dark";
    }
    void t() {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(QVariantMap, values);
        QFETCH(QString, expected);
        // Has to precede _t(), which takes no language argument and reads the current one.
        set_current_language(language);
        // An unknown code is not stored as given: after "xx" the current language reads "en".
        QCOMPARE(current_language(), is_language_code(language) ? language : QString("en"));
        QCOMPARE(_t(key, values), expected);
    }

    void status_label_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("expected");
        QTest::newRow("tr Paused") << "tr"
                                   << "Paused" << QString::fromUtf8("Duraklatıldı");
        QTest::newRow("tr Waiting") << "tr"
                                    << "Waiting..." << QString::fromUtf8("Başlıyor...");
        // A label that is already translated matches no status key and passes through unchanged,
        // so applying the function twice does no harm.
        QTest::newRow("already translated")
            << "tr" << QString::fromUtf8("Duraklatıldı") << QString::fromUtf8("Duraklatıldı");
        // A status without a key gives back the bare status, not "status_Unknown" as a plain key
        // lookup would.
        QTest::newRow("no status key") << "de"
                                       << "Unknown"
                                       << "Unknown";
        QTest::newRow("empty") << "en"
                               << ""
                               << "";
        // The match is case-sensitive, so "completed" is passed through and not taken for
        // "Completed".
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

    void plural_form_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QList<long long>>("numbers");
        QTest::addColumn<QString>("forms"); // one letter per number: o(ne), f(ew), m(any), x (other)
        // Chosen for the edges of the rules: 11 to 14 against 21 and 22, then 101 against 111, and
        // a large number ending in 1. The rows share this list, and letter i of "forms" belongs to
        // number i.
        const QList<long long> n = {0, 1, 2, 4, 5, 11, 12, 14, 21, 22, 25, 101, 111, 1000001};
        QTest::newRow("en") << "en" << n << "xoxxxxxxxxxxxx";
        QTest::newRow("de") << "de" << n << "xoxxxxxxxxxxxx";
        // Zero takes the singular in French, Portuguese and Hindi, unlike in English; 21 and 101
        // remain plural.
        QTest::newRow("fr: 0 and 1 singular") << "fr" << n << "ooxxxxxxxxxxxx";
        QTest::newRow("pt") << "pt" << n << "ooxxxxxxxxxxxx";
        QTest::newRow("hi") << "hi" << n << "ooxxxxxxxxxxxx";
        // Russian goes by the last digits: 1, 21 and 101 are One but 11 and 111 are Many; 2, 4 and
        // 22 are Few but 12 and 14 are Many; 0, 5 and 25 are Many.
        QTest::newRow("ru") << "ru" << n << "moffmmmmofmomo";
        QTest::newRow("ja: no number") << "ja" << n << "xxxxxxxxxxxxxx";
        QTest::newRow("ko") << "ko" << n << "xxxxxxxxxxxxxx";
        QTest::newRow("unknown as en") << "xx" << n << "xoxxxxxxxxxxxx";
    }
    void plural_form() {
        QFETCH(QString, code);
        QFETCH(QList<long long>, numbers);
        QFETCH(QString, forms);
        QString got;
        for (long long v : numbers) {
            // The leading :: is needed because this slot has the same name as the function under
            // test and would hide it.
            const PluralForm f = ::plural_form(code, v);
            got += f == PluralForm::One    ? 'o'
                   : f == PluralForm::Few  ? 'f'
                   : f == PluralForm::Many ? 'm'
                                           : 'x';
        }
        QCOMPARE(got, forms);
    }

    void counted_texts_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("key");
        QTest::addColumn<long long>("n");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en 1") << "en"
                              << "sb_total_count" << 1LL << "Total 1 item";
        QTest::newRow("en 7") << "en"
                              << "sb_total_count" << 7LL << "Total 7 items";
        QTest::newRow("en 0") << "en"
                              << "sb_item_count" << 0LL << "0 items";
        // The number is grouped by the language's own rules, so 10000 reads "10,000" here and
        // "10.000" in the German row.
        QTest::newRow("en grouping") << "en"
                                     << "sb_item_count" << 10000LL << "10,000 items";
        QTest::newRow("de grouping") << "de"
                                     << "sb_item_count" << 10000LL << QString::fromUtf8("10.000 Einträge");
        QTest::newRow("de 1") << "de"
                              << "sb_item_count" << 1LL << "1 Eintrag";
        // Zero picks the French singular, so the noun has no plural "s".
        QTest::newRow("fr 0") << "fr"
                              << "sb_item_count" << 0LL << QString::fromUtf8("0 élément");
        QTest::newRow("ru 1") << "ru"
                              << "sb_total_count" << 1LL << QString::fromUtf8("Всего 1 загрузка");
        QTest::newRow("ru 3") << "ru"
                              << "sb_total_count" << 3LL << QString::fromUtf8("Всего 3 загрузки");
        QTest::newRow("ru 5") << "ru"
                              << "sb_total_count" << 5LL << QString::fromUtf8("Всего 5 загрузок");
        // 11 ends in 1 but takes the "many" noun, while 21 below goes back to the same noun as 1.
        QTest::newRow("ru 11") << "ru"
                               << "sb_total_count" << 11LL << QString::fromUtf8("Всего 11 загрузок");
        QTest::newRow("ru 21") << "ru"
                               << "sb_total_count" << 21LL << QString::fromUtf8("Всего 21 загрузка");
        QTest::newRow("ru verb") << "ru"
                                 << "sb_active_count" << 3LL << QString::fromUtf8("3 загружаются");
        QTest::newRow("ko counter") << "ko"
                                    << "sb_item_count" << 9LL << QString::fromUtf8("9개 항목");
        QTest::newRow("ja") << "ja"
                            << "sb_total_count" << 1LL << QString::fromUtf8("合計 1 件");
        QTest::newRow("hi 1") << "hi"
                              << "tray_errors" << 1LL << QString::fromUtf8("1 डाउनलोड विफल हुआ");
        QTest::newRow("hi 2") << "hi"
                              << "tray_errors" << 2LL << QString::fromUtf8("2 डाउनलोड विफल हुए");
        QTest::newRow("unknown language") << "xx"
                                          << "sb_item_count" << 1LL << "1 item";
        // The key comes back as passed in, without a plural ending and without the number.
        QTest::newRow("unknown key") << "de"
                                     << "no_such_count" << 2LL << "no_such_count";
    }
    void counted_texts() {
        QFETCH(QString, code);
        QFETCH(QString, key);
        QFETCH(long long, n);
        QFETCH(QString, expected);
        // Both ways in must agree: the code passed as an argument, and the same code set as the
        // current language.
        QCOMPARE(translate_count(code, key, n), expected);
        set_current_language(code);
        QCOMPARE(_tn(key, n), expected);
    }

    // The rows fix the order of the sources: language.txt, then the setting, then the locale, then
    // English. A source without a usable code is passed over, and the next one decides.
    void detect_language_data() {
        QTest::addColumn<QByteArray>("language_txt"); // "<none>" for no file
        QTest::addColumn<QByteArray>("settings");     // "<none>" for no file
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        // A marker is used because an empty byte array would mean a file that exists but is empty.
        const QByteArray none = "<none>";
        QTest::newRow("file de\\n") << QByteArray("de\n") << none << "C"
                                    << "de";
        // Spaces, tabs and line ends around the code are ignored.
        QTest::newRow("file trimmed") << QByteArray(" \tja \r\n") << none << "C"
                                      << "ja";
        // The file's code is matched in lower case only. "DE" is passed over, and as the locale
        // "C" names no language either, English is left.
        QTest::newRow("file DE") << QByteArray("DE") << none << "C"
                                 << "en";
        QTest::newRow("file en-US, locale next") << QByteArray("en-US") << none << "tr_TR"
                                                 << "tr";
        // The literal is split because a hex escape takes in all hex digits that follow, and "d"
        // and "e" are both hex digits. The byte order mark is not stripped, so the file is passed
        // over and the setting wins.
        QTest::newRow("file with BOM") << QByteArray("\xEF\xBB\xBF"
                                                     "de")
                                       << QByteArray(R"({"language": "fr"})") << "C"
                                       << "fr";
        // The byte 0xff cannot occur in UTF-8, so the file gives no code and the setting is used.
        QTest::newRow("file bad UTF-8") << QByteArray("d\xff") << QByteArray(R"({"language": "fr"})") << "C"
                                        << "fr";
        QTest::newRow("file beats setting")
            << QByteArray("nl") << QByteArray(R"({"language": "fr"})") << "tr_TR"
            << "nl";
        QTest::newRow("setting") << none << QByteArray(R"({"theme": "dark", "language": "ko"})") << "tr_TR"
                                 << "ko";
        // The setting is as strict about case as the file, whereas a locale in capitals is
        // accepted further down.
        QTest::newRow("setting wrong case") << none << QByteArray(R"({"language": "KO"})") << "de_DE"
                                            << "de";
        QTest::newRow("setting empty") << none << QByteArray(R"({"language": ""})") << "C"
                                       << "en";
        // A number, JSON cut short, or an array at the top level all count as no setting, and the
        // locale decides.
        QTest::newRow("setting not text") << none << QByteArray(R"({"language": 3})") << "es_ES"
                                          << "es";
        QTest::newRow("settings not JSON") << none << QByteArray("{\"language\": \"ko") << "es_ES"
                                           << "es";
        QTest::newRow("settings array") << none << QByteArray(R"([{"language": "ko"}])") << "es_ES"
                                        << "es";
        QTest::newRow("locale tr_TR") << none << none << "tr_TR"
                                      << "tr";
        // The region is dropped: zh_TW gives the same "zh" as any other Chinese locale.
        QTest::newRow("locale zh_TW") << none << none << "zh_TW"
                                      << "zh";
        QTest::newRow("locale xx_YY") << none << none << "xx_YY"
                                      << "en";
        QTest::newRow("locale pt_BR") << none << none << "pt_BR"
                                      << "pt";
        QTest::newRow("locale without region") << none << none << "hi"
                                               << "hi";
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
        // New directories for each row, removed at the end of it, so a file from one row cannot be
        // found by the next.
        QTemporaryDir exe_dir, data_dir;
        if (language_txt != "<none>")
            write_file(exe_dir.filePath("language.txt"), language_txt);
        if (settings != "<none>")
            write_file(data_dir.filePath("settings.json"), settings);
        // Passing the locale keeps the result independent of the machine. The :: reaches the free
        // function hidden by this slot's name.
        QCOMPARE(::detect_language(exe_dir.path(), data_dir.filePath("settings.json"), locale), expected);
    }

    // Run by ctest with LC_ALL set; skipped in the plain run.
    void system_locale_step() {
        const QString expected = qEnvironmentVariable("QLR_TEST_EXPECT_LANGUAGE");
        if (expected.isEmpty())
            QSKIP("needs QLR_TEST_EXPECT_LANGUAGE and a user locale in the environment");
        // Both directories stay empty, so neither a language file nor a setting can answer before
        // the locale does.
        QTemporaryDir exe_dir, data_dir;
        // Leaving out the third argument makes the function find the locale itself, which the rows
        // of detect_language() do not exercise.
        QCOMPARE(::detect_language(exe_dir.path(), data_dir.filePath("settings.json")), expected);
    }
};

// The catalogues and lookups need no widgets, so a QCoreApplication is enough and the test runs
// without a display.
QTEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"
