#pragma once
// Plain C++17, header-only: the instance lock's file and record, written by QLR and read by QLR
// and veskel_host alike.
#include <cstdlib>
#include <string>

// Who owns the channel: the running QLR holds an operating-system lock on this file in the data
// folder for its whole run (POSIX: flock; Windows: a byte-range lock on the byte at
// INSTANCE_LOCK_OFFSET, past the record, since Windows locks keep locked bytes from being read).
// The record is its process id on the first line, then INSTANCE_LISTENING_MARK on a line of its
// own once its listener owns the port. Senders hand URLs only to a QLR recorded so.
inline constexpr const char* INSTANCE_LOCK_FILE = "instance.lock";
inline constexpr const char* INSTANCE_LISTENING_MARK = "listening";
inline constexpr unsigned long INSTANCE_LOCK_OFFSET = 0x40000000;

struct InstanceRecord {
    long long pid = 0; // 0: none recorded
    bool listening = false;
};

inline InstanceRecord parse_instance_record(const std::string& text) {
    InstanceRecord record;
    char* end = nullptr;
    const long long pid = std::strtoll(text.c_str(), &end, 10);
    if (end != text.c_str() && pid > 0)
        record.pid = pid;
    record.listening = text.find(std::string("\n") + INSTANCE_LISTENING_MARK + "\n") != std::string::npos;
    return record;
}

inline std::string instance_record_text(long long pid, bool listening) {
    return std::to_string(pid) + "\n" +
           (listening ? std::string(INSTANCE_LISTENING_MARK) + "\n" : std::string());
}
