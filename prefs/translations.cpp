#include "prefs/translations.h"

#include <QFile>
#include <QHash>
#include <QLocale>
#include <QStringDecoder>
#include <nlohmann/json.hpp>

namespace {

using TextMap = QHash<QString, QString>;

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

const TextMap& table_of(const QString& code) {
    const auto& tables = decoded_tables();
    auto it = tables.constFind(code);
    return it != tables.constEnd() ? *it : *tables.constFind(QStringLiteral("en"));
}

// Set once at start-up, before other threads exist.
QString g_current_code = QStringLiteral("en");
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
    if (!json.is_object())
        return {};
    auto it = json.find("language");
    if (it == json.end() || !it->is_string())
        return {};
    const QString code = QString::fromStdString(it->get<std::string>());
    return is_language_code(code) ? code : QString();
}

} // namespace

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

QString _t(const QString& key, const QVariantMap& values) {
    const TextMap& current = current_table();
    auto it = current.constFind(key);
    QString text;
    if (it != current.constEnd()) {
        text = *it;
    } else {
        const TextMap& english = table_of(QStringLiteral("en"));
        auto en = english.constFind(key);
        text = en != english.constEnd() ? *en : key;
    }
    return values.isEmpty() ? text : fill_placeholders(text, values);
}

QString _status_label(const QString& status) {
    const TextMap& current = current_table();
    auto it = current.constFind(QStringLiteral("status_") + status);
    return it != current.constEnd() ? *it : status;
}

QString language_from_locale(const QString& locale_name) {
    const QString code = locale_name.section(u'_', 0, 0).toLower();
    return is_language_code(code) ? code : QString();
}

QString detect_language(const QString& exe_dir, const QString& settings_path, const QString& locale_name) {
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
    g_current = &table_of(g_current_code);
}

QString current_language() {
    return g_current_code;
}
