#pragma once
#include <QString>
#include <QVariantMap>
#include <array>
#include <span>

// One message of a language table: a key and its UTF-8 text.
struct CatalogueEntry {
    const char* key;
    const char* text;
};
using MessageTable = std::span<const CatalogueEntry>;

struct LanguageTable {
    const char* code;
    MessageTable messages;
};
struct LanguageName {
    const char* code;
    const char* name; // the language's own name, UTF-8
};

// The catalogue: constant tables compiled in, one per language, in the order of LANGUAGE_NAMES.
extern const std::array<LanguageTable, 13> TRANSLATIONS;
// Code and own name of every language, in the order the settings dialog lists them.
extern const std::array<LanguageName, 13> LANGUAGE_NAMES;

// True for exactly one of the 13 codes (case-sensitive).
bool is_language_code(const QString& code);
// The table of a code; the English table for a code outside the catalogue.
MessageTable load_translation(const QString& code);

// The message catalogue of 13 languages. _t("key", {{"name", value}}) fills "{name}" placeholders.
QString _t(const QString& key, const QVariantMap& values = {});
// The text of a key in a given language, with the same fallbacks as _t (English, then the key).
QString translate(const QString& code, const QString& key, const QVariantMap& values = {});

// Counted texts. A counted key has no text of its own but one entry per plural form, named
// key_one, key_few, key_many and key_other; each language's rule picks the form for a count.
enum class PluralForm { One, Few, Many, Other };
PluralForm plural_form(const QString& code, long long n);
// The forms a language's counted texts carry (en: one, other; ru: one, few, many; ja: other).
QList<PluralForm> plural_forms(const QString& code);
// "one", "few", "many", "other".
QString plural_suffix(PluralForm form);
// The counted text for n with "{n}" filled by n in the language's own number format; a form the
// language lacks falls back to its "other" form, then to English.
QString translate_count(const QString& code, const QString& key, long long n, const QVariantMap& values = {});
// translate_count in the current language.
QString _tn(const QString& key, long long n, const QVariantMap& values = {});
// Display text of a Download status key ("Completed" ...) in the current language.
QString _status_label(const QString& status);
// The language chosen at start: language.txt beside the executable, then the settings file's
// "language", then the system locale, then "en".
QString detect_language(const QString& exe_dir, const QString& settings_path);
// The same choice with the locale name given ("tr_TR"), so the locale step can be exercised.
QString detect_language(const QString& exe_dir, const QString& settings_path, const QString& locale_name);
// The catalogue code of a locale name: the text before the first underscore, lower-cased; empty if unknown.
QString language_from_locale(const QString& locale_name);
// Sets the language used by _t for the rest of the run (an unknown code gives English).
void set_current_language(const QString& code);
QString current_language();
