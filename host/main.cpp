#include "host/native_host.h"

// The browser's arguments (the extension's origin, a window handle) are of no use to the host.
#ifdef _WIN32
int wmain(int, wchar_t**) {
    return run_native_host();
}
#else
int main() {
    return run_native_host();
}
#endif
