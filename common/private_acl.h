#pragma once
// Windows: the security attributes of a file (or folder) that only this user and the system may
// open, with a protected access list (nothing inherited from the folder around it), for files that
// hold URLs with their tokens, cookies or saved progress. Made once per process; null when it
// cannot be made, and the file then takes its folder's access list. Plain C++17, header-only.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// sddl.h needs windows.h first.
#include <sddl.h>

#include <string>
#include <vector>

namespace private_acl {

// `inherit`: also for what is later made inside a folder made with these attributes.
inline SECURITY_ATTRIBUTES* attributes(bool inherit = false) {
    const auto make = [](bool inheritable) -> SECURITY_ATTRIBUTES* {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
            return nullptr;
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> user(size);
        LPWSTR sid = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (size && ::GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
            ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
            // Protected (P): nothing is inherited from the folder; full access for the user and SYSTEM.
            const std::wstring flags = inheritable ? L"OICI" : L"";
            const std::wstring sddl =
                L"D:P(A;" + flags + L";FA;;;" + std::wstring(sid) + L")(A;" + flags + L";FA;;;SY)";
            if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                                        nullptr))
                sd = nullptr;
            ::LocalFree(sid);
        }
        ::CloseHandle(token);
        // Kept for the life of the process.
        return sd ? new SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), sd, FALSE} : nullptr;
    };
    static SECURITY_ATTRIBUTES* const for_files = make(false);
    static SECURITY_ATTRIBUTES* const for_folders = make(true);
    return inherit ? for_folders : for_files;
}

} // namespace private_acl
#endif
