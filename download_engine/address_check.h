#pragma once
#include "download_engine/range_map.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Whether a new address of an unfinished download serves the very file whose bytes were saved,
// so that they may be continued from it. Size alone is not enough (two builds of one program are
// often the same size), so besides the size and a strong ETag, samples of the saved bytes are
// always fetched again from the new address and compared. Pure rules; the transfer asks the server.
namespace download_engine {

enum class SameFile {
    Yes,                // the same size, no strong ETag against it, and every sample equal
    SizeUnknown,        // one side has no size, so nothing says the files are as long as each other
    SizeDiffers,        // saved_size and new_size differ
    TagDiffers,         // both name a strong ETag, and the two differ
    RangesIgnored,      // the new address serves no byte ranges, or not the ones asked for
    RangeUnsatisfiable, // it answered a sample with 416
    BytesDiffer,        // a sample differs from the bytes on disk (at: its first byte)
};

struct AddressCheck {
    SameFile verdict = SameFile::Yes;
    std::int64_t saved_size = -1; // -1: not known
    std::int64_t new_size = -1;
    std::int64_t at = -1; // BytesDiffer: where the sample that differs begins

    bool same() const { return verdict == SameFile::Yes; }
    bool operator==(const AddressCheck&) const = default;
};

// The stable key of a verdict, for logs and for the window's texts.
const char* same_file_key(SameFile verdict);
// The verdict in English, for qlr-get and the notices ("the sizes differ: ...").
std::string address_check_text(const AddressCheck& check);

// What the new address's probe says before any sample is fetched: SizeUnknown, SizeDiffers,
// TagDiffers or RangesIgnored, else Yes (the samples decide).
AddressCheck compare_probe(std::int64_t saved_size, const std::string& saved_etag, std::int64_t new_size,
                           const std::string& new_etag, bool new_serves_ranges);

// The bytes to fetch again: spread over `done` (in offset order), 64 KiB each, at least three of
// them and 192 KiB together; all of `done` when it holds no more than that.
inline constexpr int ADDRESS_SAMPLES = 3;
inline constexpr std::int64_t ADDRESS_SAMPLE_BYTES = 64 * 1024;
std::vector<Span> address_samples(const std::vector<Span>& done);

} // namespace download_engine
