#pragma once
// The language tables of the catalogue, one source file each; catalogue.cpp lists them.
#include "translations/translations.h"

extern const MessageTable CATALOGUE_EN, CATALOGUE_TR, CATALOGUE_DE, CATALOGUE_FR, CATALOGUE_ES, CATALOGUE_PT,
    CATALOGUE_RU, CATALOGUE_JA, CATALOGUE_IT, CATALOGUE_NL, CATALOGUE_ZH, CATALOGUE_KO, CATALOGUE_HI;
