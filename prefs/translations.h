#pragma once
#include <QString>
#include <QVariantMap>

// The message catalogue of 13 languages. _t("key", {{"name", value}}) fills "{name}" placeholders.
QString _t(const QString& key, const QVariantMap& values = {});
// Display text of a Download status key ("Completed" ...) in the current language.
QString _status_label(const QString& status);
// The language chosen at start: language.txt beside the executable, then the settings file's
// "language", then the system locale, then "en".
QString detect_language(const QString& exe_dir, const QString& settings_path);
// Sets the language used by _t for the rest of the run (an unknown code gives English).
void set_current_language(const QString& code);
QString current_language();
