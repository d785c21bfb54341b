// qlr_quit.exe: the installer and the uninstaller run it before they replace or remove QLR's files.
// It asks the QLR of this user that holds the instance lock to quit, with a message on the
// hand-off channel (whose listener takes messages only from this user's processes), and waits
// until that process has ended, DLLs and all. A QLR that is quitting by itself (an update it
// started) is only waited for.
// Exit status: 0 no QLR ran, 1 one ran and has ended, 2 one still runs after the wait.
#include "app/instance_lock.h"
#include "common/app_constants.h"
#include "common/loopback_send.h"
#include "intake/handoff_message.h"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

// QLR lets its transfers save for up to 3 s before it ends; a loaded machine takes longer.
constexpr auto WAIT = std::chrono::seconds(60);
constexpr DWORD POLL_MS = 100;
constexpr int SEND_TIMEOUT_MS = 5000;

std::string utf8(const wchar_t* wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? std::size_t(n) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

// The instance lock in the data folder, found the way QLR finds that folder.
std::string lock_path() {
    const wchar_t* appdata = _wgetenv(L"APPDATA");
    if (!appdata || !*appdata)
        return {};
    return utf8(appdata) + "\\" + APP_DATA_FOLDER_NAME + "\\" + INSTANCE_LOCK_FILE;
}

} // namespace

int wmain() {
    const std::string path = lock_path();
    if (path.empty())
        return 0;
    const auto deadline = std::chrono::steady_clock::now() + WAIT;
    bool ran = false;
    bool asked = false;
    long long process_id = 0;
    HANDLE process = nullptr;
    for (;;) {
        const auto holder = InstanceLock::live_holder(path);
        if (!holder) {
            // The lock goes with the process's handles; its DLLs may still be mapped a moment longer.
            if (process) {
                WaitForSingleObject(
                    process, DWORD(std::chrono::duration_cast<std::chrono::milliseconds>(WAIT).count()));
                CloseHandle(process);
            }
            return ran ? 1 : 0;
        }
        ran = true;
        if (holder->pid != process_id) {
            // Another QLR than the one asked (started meanwhile): it is asked in its turn.
            if (process)
                CloseHandle(process);
            process_id = holder->pid;
            process = process_id > 0 ? OpenProcess(SYNCHRONIZE, FALSE, DWORD(process_id)) : nullptr;
            asked = false;
        }
        if (holder->listening && !asked) {
            loopback::SendOptions options;
            options.own_listener_only = true;
            options.verdict_timeout_ms = SEND_TIMEOUT_MS;
            std::string error;
            const auto sent =
                loopback::connect_and_send(APP_PORT, make_quit_message(), SEND_TIMEOUT_MS, error, options);
            // Refused or reset: the listener is closing or its queue is full; asked again next turn.
            asked = sent == loopback::SendResult::Sent || sent == loopback::SendResult::Unconfirmed;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            if (process)
                CloseHandle(process);
            return 2;
        }
        if (process && WaitForSingleObject(process, POLL_MS) == WAIT_TIMEOUT)
            continue;
        Sleep(process ? 10 : POLL_MS);
    }
}
