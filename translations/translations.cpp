/*
 * Finds the text of a key in one language, fills its placeholders, and decides at start which
 * language that is. The constant tables are decoded into hash maps on first use and then only
 * read. A plain or counted key missing from a table falls back to English and then to the key
 * itself, so a gap still shows something. The current language lives in two globals, a code and a
 * pointer to its map, which set_current_language() changes together; until it is called the texts
 * are English.
 */
#include "translations/translations.h"

#include "translations/locale_format.h"

#include <QFile>
#include <QHash>
#include <QLocale>
#include <QStringDecoder>
#include <nlohmann/json.hpp>

namespace {

using TextMap = QHash<QString, QString>;

// If a table holds a key twice, the later text wins, because insert() replaces the earlier one.
TextMap to_map(MessageTable table) {
    TextMap map;
    map.reserve(static_cast<qsizetype>(table.size()));
    for (const CatalogueEntry& e : table)
        map.insert(QString::fromUtf8(e.key), QString::fromUtf8(e.text));
    return map;
}

// Every table decoded once; the catalogue is constant, so this is read-only after the first call.
const QHash<QString, TextMap>& decoded_tables() {
    static const QHash<QString, TextMap> tables = [] {
        QHash<QString, TextMap> all;
        for (const LanguageTable& lang : TRANSLATIONS)
            all.insert(QString::fromLatin1(lang.code), to_map(lang.messages));
        return all;
    }();
    return tables;
}

// Unknown codes get the English map, so the catalogue must contain "en": that lookup is
// dereferenced unchecked. The maps never change after decoding, so callers may keep the reference.
const TextMap& table_of(const QString& code) {
    const auto& tables = decoded_tables();
    auto it = tables.constFind(code);
    return it != tables.constEnd() ? *it : *tables.constFind(QStringLiteral("en"));
}

// Set once at start-up, before other threads exist.
QString g_current_code = QStringLiteral("en");
// Map of g_current_code, null until the first lookup or set_current_language(). Changing the code
// alone would leave _t on the old language.
const TextMap* g_current = nullptr;

const TextMap& current_table() {
    if (!g_current)
        g_current = &table_of(g_current_code);
    return *g_current;
}

// One pass over the text, so a value that itself holds "{x}" is never expanded again.
QString fill_placeholders(const QString& text, const QVariantMap& values) {
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == u'{') {
            // A brace with no partner or an unknown name is copied as it stands and the scan moves
            // on by one character. With n = 5, "{{n}" first looks up "{n", finds nothing, emits
            // "{", then fills "{n}" and gives "{5".
            const qsizetype close = text.indexOf(u'}', i + 1);
            if (close > i) {
                const QString name = text.mid(i + 1, close - i - 1);
                auto it = values.constFind(name);
                if (it != values.constEnd()) {
                    out += it->toString();
                    i = close + 1;
                    continue;
                }
            }
        }
        out += c;
        ++i;
    }
    return out;
}

QString language_from_file(const QString& exe_dir) {
    QFile f(exe_dir + QStringLiteral("/language.txt"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    // Keep a leading byte-order mark: it is no whitespace, so such a file names no code.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    // Decoding runs when the result is converted to QString, so hasError() tells something only
    // after this line.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    const QString code = text.trimmed();
    return is_language_code(code) ? code : QString();
}

QString language_from_settings(const QString& settings_path) {
    QFile f(settings_path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    const auto json = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr,
                                            /*allow_exceptions=*/false);
    // With exceptions off, a syntax error yields a discarded value, which is no object either, so
    // broken JSON leaves here too.
    if (!json.is_object())
        return {};
    auto it = json.find("language");
    if (it == json.end() || !it->is_string())
        return {};
    const QString code = QString::fromStdString(it->get<std::string>());
    return is_language_code(code) ? code : QString();
}

} // namespace

// Searches LANGUAGE_NAMES, while the texts come from TRANSLATIONS. Both need the same codes, or a
// code accepted here would silently show English.
bool is_language_code(const QString& code) {
    for (const LanguageName& l : LANGUAGE_NAMES)
        if (code == QLatin1String(l.code))
            return true;
    return false;
}

MessageTable load_translation(const QString& code) {
    for (const LanguageTable& lang : TRANSLATIONS)
        if (code == QLatin1String(lang.code))
            return lang.messages;
    return TRANSLATIONS.front().messages;
}

namespace {

// Null means the key is absent, which keeps a missing entry apart from one whose text is empty.
const QString* find_text(const TextMap& table, const QString& key) {
    auto it = table.constFind(key);
    return it != table.constEnd() ? &*it : nullptr;
}

QString text_from(const TextMap& table, const QString& key, const QVariantMap& values) {
    const QString* text = find_text(table, key);
    if (!text)
        text = find_text(table_of(QStringLiteral("en")), key);
    const QString found = text ? *text : key;
    // Without values the text is returned unscanned, with any "{name}" left in it.
    return values.isEmpty() ? found : fill_placeholders(found, values);
}

// Unused slots of codes are null and must be skipped in a search. Unused slots of forms are zero,
// which equals PluralForm::One, so form_count has to say how many are real.
struct PluralRule {
    const char* codes[6];
    PluralForm (*form)(long long n);
    std::array<PluralForm, 3> forms;
    int form_count;
};

// Cardinal rules for whole numbers, after the Unicode plural rules of each language.
const PluralRule PLURAL_RULES[] = {
    {{"en", "de", "nl", "it", "es", "tr"},
     [](long long n) { return n == 1 ? PluralForm::One : PluralForm::Other; },
     {PluralForm::One, PluralForm::Other},
     2},
    // 0 and 1 take the singular.
    {{"fr", "pt", "hi"},
     [](long long n) { return n == 0 || n == 1 ? PluralForm::One : PluralForm::Other; },
     {PluralForm::One, PluralForm::Other},
     2},
    {{"ru"},
     [](long long n) {
         const long long d = n % 10, dd = n % 100;
         // The last digit decides, except in the teens: 21 gives One, 11 Many, 3 Few, and 112 Many
         // because its last two digits are 12.
         if (d == 1 && dd != 11)
             return PluralForm::One;
         if (d >= 2 && d <= 4 && (dd < 12 || dd > 14))
             return PluralForm::Few;
         return PluralForm::Many;
     },
     {PluralForm::One, PluralForm::Few, PluralForm::Many},
     3},
    // No grammatical number: one text for every count.
    {{"ja", "zh", "ko"}, [](long long) { return PluralForm::Other; }, {PluralForm::Other}, 1},
};

const PluralRule& plural_rule(const QString& code) {
    for (const PluralRule& rule : PLURAL_RULES)
        for (const char* c : rule.codes)
            if (c && code == QLatin1String(c))
                return rule;
    return PLURAL_RULES[0];
}

} // namespace

QString _t(const QString& key, const QVariantMap& values) {
    return text_from(current_table(), key, values);
}

QString translate(const QString& code, const QString& key, const QVariantMap& values) {
    return text_from(table_of(code), key, values);
}

PluralForm plural_form(const QString& code, long long n) {
    // The rules expect a count without sign, so -1 takes the same form as 1.
    return plural_rule(code).form(n < 0 ? -n : n);
}

QList<PluralForm> plural_forms(const QString& code) {
    const PluralRule& rule = plural_rule(code);
    return QList<PluralForm>(rule.forms.begin(), rule.forms.begin() + rule.form_count);
}

// These words are the endings of the catalogue's counted keys, so changing one here means renaming
// the entries in the tables.
QString plural_suffix(PluralForm form) {
    switch (form) {
    case PluralForm::One:
        return QStringLiteral("one");
    case PluralForm::Few:
        return QStringLiteral("few");
    case PluralForm::Many:
        return QStringLiteral("many");
    case PluralForm::Other:
        break;
    }
    return QStringLiteral("other");
}

QString translate_count(const QString& code, const QString& key, long long n, const QVariantMap& values) {
    // Settled once here, so that the number format, the plural rule and the table all follow the
    // same language.
    const QString lang = is_language_code(code) ? code : QStringLiteral("en");
    QVariantMap all = values;
    // Replaces any "n" the caller passed, so the number shown always matches the form chosen.
    all.insert(QStringLiteral("n"), count_text(n, lang));
    const QString other = key + QStringLiteral("_other");
    const TextMap& table = table_of(lang);
    const QString* text = find_text(table, key + u'_' + plural_suffix(plural_form(lang, n)));
    if (!text)
        text = find_text(table, other);
    if (!text) {
        const TextMap& english = table_of(QStringLiteral("en"));
        // The form is chosen anew by the English rule. For 21, Russian picks "_one", but the
        // English text must be the "_other" one.
        text = find_text(english, key + u'_' + plural_suffix(plural_form(QStringLiteral("en"), n)));
        if (!text)
            text = find_text(english, other);
    }
    return fill_placeholders(text ? *text : key, all);
}

QString _tn(const QString& key, long long n, const QVariantMap& values) {
    return translate_count(g_current_code, key, n, values);
}

// Has no English fallback, unlike _t: a status without an entry in the current table is shown as
// its raw key.
QString _status_label(const QString& status) {
    const TextMap& current = current_table();
    auto it = current.constFind(QStringLiteral("status_") + status);
    return it != current.constEnd() ? *it : status;
}

QString language_from_locale(const QString& locale_name) {
    // "pt_BR" gives "pt"; "C" becomes "c", which is no catalogue code, and gives an empty string.
    const QString code = locale_name.section(u'_', 0, 0).toLower();
    return is_language_code(code) ? code : QString();
}

QString detect_language(const QString& exe_dir, const QString& settings_path, const QString& locale_name) {
    // Each source has its own try block, so an exception while reading one only moves the choice
    // on to the next.
    try {
        if (QString code = language_from_file(exe_dir); !code.isEmpty())
            return code;
    } catch (...) {
    }
    try {
        if (QString code = language_from_settings(settings_path); !code.isEmpty())
            return code;
    } catch (...) {
    }
    if (QString code = language_from_locale(locale_name); !code.isEmpty())
        return code;
    return QStringLiteral("en");
}

QString detect_language(const QString& exe_dir, const QString& settings_path) {
    return detect_language(exe_dir, settings_path, QLocale::system().name());
}

void set_current_language(const QString& code) {
    g_current_code = is_language_code(code) ? code : QStringLiteral("en");
    // Must follow the assignment above, since the map is looked up by the new code.
    g_current = &table_of(g_current_code);
}

QString current_language() {
    return g_current_code;
}
