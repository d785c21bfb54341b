#include "download_engine/failure.h"

#include <algorithm>
#include <cstdio>

namespace download_engine {

namespace {

std::string mb(std::int64_t bytes) {
    char text[48];
    std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / 1048576.0);
    return text;
}

std::string or_else(const std::string& words, const char* otherwise) {
    return words.empty() ? std::string(otherwise) : words;
}

std::string status_text(long status) {
    return "The requested URL returned error: " + std::to_string(status);
}

bool on_disk(FailureKind kind) {
    return kind == FailureKind::DiskFull || kind == FailureKind::WriteFailed;
}

std::string file_text(const Failure& f) {
    const std::string words = f.detail.empty() ? std::string() : ": " + f.detail;
    switch (f.step) {
    case FileStep::Write:
        break;
    case FileStep::Create:
        return "Cannot write " + f.path + words;
    case FileStep::Reserve:
        if (f.needed >= 0)
            return "Not enough disk space for " + f.path + ": " + mb(f.needed) + " needed, " +
                   mb(std::max<std::int64_t>(f.free, 0)) + " free";
        break;
    case FileStep::FolderAtTarget:
        return f.path + " is a folder; the download cannot replace it";
    case FileStep::FolderGone:
        return "The download folder " + f.path + " is gone" + words;
    case FileStep::Replaced:
        return f.path + " was replaced during the download";
    case FileStep::Move:
        return "Cannot move the download to " + f.path + words;
    }
    return or_else(f.detail, f.kind == FailureKind::DiskFull ? "No space left on device" : "Write failed");
}

} // namespace

std::string failure_text(const Failure& f) {
    // The parts of a ranged download are named by their piece: the first N are the initial split.
    std::string step;
    if (f.piece >= 0)
        step = (on_disk(f.kind) ? "Disk write error on part " : "Network error on part ") +
               std::to_string(f.piece) + ": ";
    switch (f.kind) {
    case FailureKind::Cancelled:
        return "Download cancelled by user.";
    case FailureKind::HttpStatus:
        return step + status_text(f.http_status);
    case FailureKind::ConnectionLost:
        if (f.received >= 0 && f.expected >= 0)
            return step + "The server sent " + std::to_string(f.received) + " of " +
                   std::to_string(f.expected) + " bytes";
        return step + or_else(f.detail, "the connection closed before the body was complete");
    case FailureKind::InsecureRedirect:
        return step + "Refused a redirect from a secure (https) address to an insecure one";
    case FailureKind::BadLength:
        return "Invalid Content-Length: '" + f.detail + "'";
    case FailureKind::RangeRefused:
        return "The server sent a part of the file (" + or_else(f.detail, "no range named") +
               ") when asked for all of it";
    case FailureKind::DiskFull:
    case FailureKind::WriteFailed:
        return step + file_text(f);
    case FailureKind::ProxyLogin:
        return step + (f.login_given ? "The proxy " + f.host + " refused the user name or password"
                                     : "The proxy " + f.host + " asks for a user name and password");
    case FailureKind::ProxyFailed:
        if (f.host.empty())
            return step + or_else(f.detail, "No proxy host is set");
        return step + "Proxy " + f.host + ": " + (f.detail.empty() ? status_text(f.http_status) : f.detail);
    case FailureKind::HostNotFound:
        return step + or_else(f.detail, ("Could not resolve host: " + f.host).c_str());
    case FailureKind::ConnectFailed:
        return step + or_else(f.detail, ("Could not connect to " + f.host).c_str());
    case FailureKind::TimedOut:
        return step + or_else(f.detail, "Operation timed out");
    case FailureKind::Tls:
        return step + or_else(f.detail, "The secure connection failed");
    case FailureKind::BadUrl:
        return step + or_else(f.detail, "Not an http or https address");
    case FailureKind::OtherFile:
        return address_check_text(f.address);
    case FailureKind::Other:
        break;
    }
    return step + or_else(f.detail, "the request failed");
}

} // namespace download_engine
