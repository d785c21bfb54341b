// The message catalogue: every user-visible text in 13 languages, as constant tables, one source
// file per language under catalogue/.
#include "translations/catalogue/tables.h"

const std::array<LanguageTable, 13> TRANSLATIONS = {{
    {"en", CATALOGUE_EN},
    {"tr", CATALOGUE_TR},
    {"de", CATALOGUE_DE},
    {"fr", CATALOGUE_FR},
    {"es", CATALOGUE_ES},
    {"pt", CATALOGUE_PT},
    {"ru", CATALOGUE_RU},
    {"ja", CATALOGUE_JA},
    {"it", CATALOGUE_IT},
    {"nl", CATALOGUE_NL},
    {"zh", CATALOGUE_ZH},
    {"ko", CATALOGUE_KO},
    {"hi", CATALOGUE_HI},
}};

const std::array<LanguageName, 13> LANGUAGE_NAMES = {{
    {"en", "English"},
    {"tr", "Türkçe"},
    {"de", "Deutsch"},
    {"fr", "Français"},
    {"es", "Español"},
    {"pt", "Português"},
    {"ru", "Русский"},
    {"ja", "日本語"},
    {"it", "Italiano"},
    {"nl", "Nederlands"},
    {"zh", "中文(简体)"},
    {"ko", "한국어"},
    {"hi", "हिन्दी"},
}};
