/*
 * Decides from sizes, ETags and range support whether a new address can go on with a partly saved
 * download, and picks which saved bytes to fetch again as a test. compare_probe comes first and
 * needs no file data; its Yes only means that nothing has spoken against the address so far.
 * address_samples then chooses the spans whose bytes settle the matter. The verdict travels in an
 * AddressCheck, which the two text functions turn into a fixed key or an English sentence.
 */
#include "download_engine/address_check.h"

#include "download_engine/response_rules.h"

#include <algorithm>

namespace download_engine {

const char* same_file_key(SameFile verdict) {
    switch (verdict) {
    case SameFile::Yes:
        return "same";
    case SameFile::SizeUnknown:
        return "size_unknown";
    case SameFile::SizeDiffers:
        return "size_differs";
    case SameFile::TagDiffers:
        return "tag_differs";
    case SameFile::RangesIgnored:
        return "ranges_ignored";
    case SameFile::RangeUnsatisfiable:
        return "range_unsatisfiable";
    case SameFile::BytesDiffer:
        return "bytes_differ";
    }
    return "same";
}

std::string address_check_text(const AddressCheck& check) {
    const auto bytes = [](std::int64_t n) { return std::to_string(n) + " bytes"; };
    switch (check.verdict) {
    case SameFile::Yes:
        return "the new address serves the same file";
    case SameFile::SizeUnknown:
        return "the new address does not serve the same file: the size of the file is not known, so it "
               "cannot be compared";
    case SameFile::SizeDiffers:
        return "the new address does not serve the same file: it is " + bytes(check.new_size) +
               " long, the saved one " + bytes(check.saved_size);
    case SameFile::TagDiffers:
        return "the new address does not serve the same file: the server names another version of it "
               "(ETag)";
    case SameFile::RangesIgnored:
        return "the new address does not serve parts of the file, so the saved bytes cannot be continued "
               "from it";
    case SameFile::RangeUnsatisfiable:
        return "the new address refused the part of the file that was asked for (416), so the saved bytes "
               "cannot be continued from it";
    case SameFile::BytesDiffer:
        return "the new address does not serve the same file: its bytes from offset " +
               std::to_string(check.at) + " differ from the saved ones";
    }
    return {};
}

AddressCheck compare_probe(std::int64_t saved_size, const std::string& saved_etag, std::int64_t new_size,
                           const std::string& new_etag, bool new_serves_ranges) {
    AddressCheck check;
    check.saved_size = saved_size;
    check.new_size = new_size;
    // Unknown sizes go first: two sizes of -1 are equal and would otherwise pass the next test.
    // ETags count only when both are strong, so a single weak one rules nothing out. The first
    // objection wins: sizes 100 and 120 give SizeDiffers even when ranges are ignored too.
    if (saved_size < 0 || new_size < 0)
        check.verdict = SameFile::SizeUnknown;
    else if (saved_size != new_size)
        check.verdict = SameFile::SizeDiffers;
    else if (strong_etag(saved_etag) && strong_etag(new_etag) && saved_etag != new_etag)
        check.verdict = SameFile::TagDiffers;
    else if (!new_serves_ranges)
        check.verdict = SameFile::RangesIgnored;
    return check;
}

std::vector<Span> address_samples(const std::vector<Span>& done) {
    constexpr std::int64_t wanted = ADDRESS_SAMPLES * ADDRESS_SAMPLE_BYTES;
    const auto bytes_of = [](const std::vector<Span>& spans) {
        std::int64_t total = 0;
        for (const Span& s : spans)
            total += std::max<std::int64_t>(s.end - s.first, 0);
        return total;
    };
    const std::int64_t total = bytes_of(done);
    // With 3 samples of 65536 bytes, wanted is 196608; a saved part of 150000 bytes is therefore
    // checked whole, less its empty spans.
    if (total <= wanted) {
        std::vector<Span> all;
        for (const Span& s : done)
            if (s.end > s.first)
                all.push_back(s);
        return all;
    }
    // Many short done ranges make short samples: take more of them until they hold enough.
    std::vector<Span> samples;
    // The upper bound ends the search when no count reaches the wanted total: with 10 done spans,
    // count runs from 3 to 23 at most, and the last try is returned.
    for (int count = ADDRESS_SAMPLES; count <= ADDRESS_SAMPLES + static_cast<int>(done.size()) * 2; ++count) {
        samples = spread_samples(done, count, ADDRESS_SAMPLE_BYTES);
        if (bytes_of(samples) >= wanted)
            break;
    }
    return samples;
}

} // namespace download_engine
