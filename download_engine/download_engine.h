#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

// The transfer engine: fetches one URL over HTTP(S) into a folder, as parallel byte ranges into
// part files that are then joined, or as one stream. Plain C++ over libcurl; every failure is
// thrown as TransferError with the text the user sees, a cancellation as TransferCancelled.
namespace download_engine {

inline constexpr std::size_t BLOCK_SIZE = 8192;

// A failure with the text shown to the user.
class TransferError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The transfer was cancelled (a deleted row, a quitting program); nobody is told.
class TransferCancelled : public std::runtime_error {
public:
    TransferCancelled() : std::runtime_error("Download cancelled by user.") {}
};

// Called after each block (at most BLOCK_SIZE bytes) has been written, on the thread that wrote
// it: in the ranged path any range thread, concurrently. It may block (pause) or throw
// TransferCancelled to end the transfer. When a server turns out not to serve ranges and the
// engine falls back to one stream, the bytes of the dropped parts are taken back by one call
// with a negative count, so the sum of all counts is always the bytes on disk.
using ProgressCallback = std::function<void(std::int64_t count)>;
// Called on the calling thread whenever the expected size becomes known.
using SizeCallback = std::function<void(std::int64_t size)>;

// Knobs a caller rarely changes; tests shorten the time-outs.
struct TransferOptions {
    // Each request's time-out limits setting up its connection and every wait for data alike.
    long connect_timeout_ms = 0; // setting up a connection; 0: the request's own time-out
    long head_timeout_s = 10;    // HEAD
    long range_timeout_s = 20;   // GET of one range: no data for this long fails the part
    long stream_timeout_s = 10;  // GET of the whole body
    // Polled while a transfer waits for data, so a cancel does not wait for the next block.
    std::function<bool()> is_cancelled;
    // Bytes read from the network per write to disk; progress is still counted per BLOCK_SIZE.
    std::size_t io_buffer_size = 512 * 1024;
};

struct DownloadResult {
    std::string filename; // final bare name, without folder
    std::int64_t size = 0;
    bool ranged = false;
};

// overwrite_action: "rename" picks the first free "base (i).ext"; any other value replaces the
// target. A target that another transfer of this process is writing counts as taken either way.
DownloadResult start_download(const std::string& url, const std::string& download_path, int num_threads = 8,
                              ProgressCallback progress_callback = {},
                              const std::string& overwrite_action = "ask",
                              const std::string& base_filename = {}, SizeCallback size_callback = {},
                              const TransferOptions& options = {});

// Fetches bytes first..last (both included) into part file `part_pattern + part_index`. A server
// that answers with anything but exactly that range (of a file of `file_size` bytes, when known)
// fails it before a byte is written.
void download_chunk(const std::string& url, std::int64_t first, std::int64_t last, int part_index,
                    const std::string& part_pattern, const ProgressCallback& progress_callback,
                    const TransferOptions& options = {}, std::int64_t file_size = -1);

// Joins part files `part_pattern + 0 .. num_parts-1` into target_path, deleting each once copied.
void merge_files(int num_parts, const std::string& part_pattern, const std::string& target_path);

// The part file name of part i.
inline std::string part_file_name(const std::string& part_pattern, int i) {
    return part_pattern + std::to_string(i);
}

} // namespace download_engine
