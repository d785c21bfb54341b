#pragma once
// The instance lock: a file in the data folder that the running QLR keeps locked for its whole run
// and in which it records its process id. The lock is the operating system's, so it ends with the
// process however the process ends; a stale file with nobody holding it counts as no QLR.
// Together with the hand-off port it tells a running QLR from another program on that port.
#include "common/instance_record.h"

#include <optional>
#include <string>

class InstanceLock {
public:
    explicit InstanceLock(std::string path);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock and records this process; false when a live process holds it.
    bool acquire();
    bool held() const;
    // Records that this QLR's hand-off listener owns the port now.
    void mark_listening();

    // pid 0 when the record cannot be read.
    using Holder = InstanceRecord;
    // The live holder of the lock at path, or nothing when no live process holds it.
    static std::optional<Holder> live_holder(const std::string& path);

private:
#ifdef _WIN32
    void write_record(bool listening);
#else
    bool write_record(bool listening);
#endif
    std::string path_;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// The file's name and the record's form are shared with veskel_host.
#include "intake/handoff_message.h"
