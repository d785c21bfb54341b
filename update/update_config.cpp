/*
 * Turns build macros into the constants and https addresses used for updates and pings.
 */
#include "update/update_config.h"

#ifndef QLR_UPDATE_HOST
#error "QLR_UPDATE_HOST comes from update/CMakeLists.txt"
#endif

#ifndef QLR_YT_DLP_RELEASE_URL
// Adjacent literals are joined by the compiler, so QLR_UPDATE_HOST must be a quoted string.
#define QLR_YT_DLP_RELEASE_URL "https://" QLR_UPDATE_HOST "/qlr/yt-dlp/"
#endif
#ifndef QLR_YT_DLP_PUBLIC_KEY
#define QLR_YT_DLP_PUBLIC_KEY QLR_UPDATE_PUBLIC_KEY
#endif

const char* const UPDATE_HOST = QLR_UPDATE_HOST;
const char* const PING_HOST = QLR_PING_HOST;
const char* const UPDATE_PUBLIC_KEY = QLR_UPDATE_PUBLIC_KEY;
const char* const YT_DLP_RELEASE_URL = QLR_YT_DLP_RELEASE_URL;
const char* const YT_DLP_PUBLIC_KEY = QLR_YT_DLP_PUBLIC_KEY;
#ifdef QLR_UPDATE_CA_FILE
const char* const UPDATE_CA_FILE = QLR_UPDATE_CA_FILE;
#else
const char* const UPDATE_CA_FILE = "";
#endif

QString update_check_url() {
    return QStringLiteral("https://%1/qlr/version.json").arg(QLatin1String(UPDATE_HOST));
}

QString usage_ping_url() {
    return QStringLiteral("https://%1/wp-json/qlr/v1/ping").arg(QLatin1String(PING_HOST));
}
