/*
 * Reads preferences by typed key, supplying each default and raising a number below its minimum: 0
 * threads reads as 1.
 */
#include "prefs/setting_keys.h"

#include <algorithm>

QString setting(const Settings& s, const TextSetting& key) {
    return setting_text(s, key.key, QString::fromUtf8(key.fallback));
}

int setting(const Settings& s, const IntSetting& key) {
    return std::max(setting_int(s, key.key, key.fallback), key.min);
}

bool setting(const Settings& s, const BoolSetting& key) {
    return setting_bool(s, key.key, key.fallback);
}
