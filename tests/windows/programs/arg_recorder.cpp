// Stands in for a program that QLR starts on Windows (explorer, an update's installer): appends
// each of its arguments as one line, in UTF-8, to the file named by QLR_RECORD_ARGS.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    const wchar_t* log = _wgetenv(L"QLR_RECORD_ARGS");
    if (!log || !*log)
        return 2;
    std::string lines;
    for (int i = 1; i < argc; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(size_t(n > 0 ? n - 1 : 0), '\0');
        if (n > 1)
            WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr, nullptr);
        lines += arg + '\n';
    }
    FILE* f = _wfopen(log, L"ab");
    if (!f)
        return 3;
    const bool written = std::fwrite(lines.data(), 1, lines.size(), f) == lines.size();
    return std::fclose(f) == 0 && written ? 0 : 4;
}
