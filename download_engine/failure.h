#pragma once
#include "download_engine/address_check.h"

#include <cstdint>
#include <stdexcept>
#include <string>

// Why a download failed, as one value from the HTTP boundary to the row: a kind and the details
// that kind has. The English text of qlr-get and of the row's tooltip is made from it in one
// place (failure_text); the window words it in the user's language from the same value, and
// nothing ever reads a text back.
namespace download_engine {

enum class FailureKind {
    Other,            // nothing more precise is known: detail holds the lower layer's words
    Cancelled,        // the user (or the caller's answer) said no to replacing an existing file
    HttpStatus,       // the server answered with an error status
    HostNotFound,     // the server's name did not resolve
    ConnectFailed,    // no connection could be made
    TimedOut,         // setting up a connection, or a wait for data, took too long
    ConnectionLost,   // the connection broke, or the body ended before its announced size
    Tls,              // the server's certificate or the secure connection failed
    BadUrl,           // not an http(s) address the engine can fetch
    InsecureRedirect, // an https download was sent to an address that is not https
    BadLength,        // the server's Content-Length is not a number
    RangeRefused,     // a part of the file came when all of it was asked for
    DiskFull,         // no room for the file: known before (needed, free) or while writing
    WriteFailed,      // another failure of the file system
    ProxyLogin,       // the proxy refused its login, or wants one (host: the proxy)
    ProxyFailed,      // the proxy could not be reached or could not reach the server (host: the proxy)
    OtherFile,        // a new address of a download serves another file than the saved one (address)
};

// What the engine was doing with the files when a disk failure came (WriteFailed, DiskFull).
enum class FileStep {
    Write,          // writing received bytes (piece: the range's)
    Create,         // creating the working file (path)
    Reserve,        // taking the room for the whole file (path: the name)
    FolderAtTarget, // a folder has the download's name (path)
    FolderGone,     // the download folder went away under the download (path)
    Replaced,       // the working file was replaced by something else meanwhile (path)
    Move,           // renaming the finished file into place (path: the target)
};

struct Failure {
    FailureKind kind = FailureKind::Other;
    long http_status = 0;       // HttpStatus; ProxyFailed: the proxy's answer to the tunnel, when it gave one
    std::string host;           // the network kinds: the server; the proxy kinds: the proxy
    std::int64_t needed = -1;   // DiskFull before the transfer: bytes the file still needs...
    std::int64_t free = -1;     // ...and bytes free on its disk
    std::int64_t received = -1; // ConnectionLost of a whole body: bytes that came...
    std::int64_t expected = -1; // ...of those announced
    int piece = -1;             // the range it happened on; -1: the probe, a stream or the file
    FileStep step = FileStep::Write;
    std::string path;         // the file or folder a disk failure names
    bool login_given = false; // ProxyLogin: a user name was sent
    AddressCheck address;     // OtherFile: what the new address was found to serve
    // The lower layer's own words: libcurl's error, the system's, a header's value.
    std::string detail;

    bool operator==(const Failure&) const = default;
};

// The failure in English, as qlr-get prints it and the row's tooltip shows it below the user's
// own language ("Network error on part 3: The requested URL returned error: 500").
std::string failure_text(const Failure& failure);

// A failed transfer; what() is failure_text of its failure.
class TransferError : public std::runtime_error {
public:
    explicit TransferError(Failure failure)
        : std::runtime_error(failure_text(failure)), _failure(std::move(failure)) {}

    const Failure& failure() const { return _failure; }
    FailureKind kind() const { return _failure.kind; }

private:
    Failure _failure;
};

// The transfer was cancelled (a deleted row, a quitting program): nobody is told.
class TransferCancelled : public std::runtime_error {
public:
    TransferCancelled() : std::runtime_error("Download cancelled by user.") {}
};

} // namespace download_engine
