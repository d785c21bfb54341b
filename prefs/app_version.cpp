#include "prefs/app_paths.h"

#ifndef QLR_APP_VERSION
#error "QLR_APP_VERSION comes from prefs/CMakeLists.txt"
#endif

const char* const APP_VERSION = QLR_APP_VERSION;
