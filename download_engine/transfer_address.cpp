#include "download_engine/transfer.h"

namespace download_engine {

void Transfer::check_new_address(Probe& p) {
    AddressCheck check = compare_probe(_state.size, _state.etag, p.size, p.etag, !p.ranges_refused);
    if (check.same())
        check = compare_samples();
    _address_check = check;
    if (check.same())
        return;
    // An address that serves no parts of the file can continue nothing, whatever is kept: it gives
    // the file from its first byte, as the old address would once it stopped serving ranges.
    const bool no_parts =
        check.verdict == SameFile::RangesIgnored || check.verdict == SameFile::RangeUnsatisfiable;
    if (!no_parts && _request.if_other_file == DownloadRequest::IfOtherFile::Keep)
        fail({.kind = FailureKind::OtherFile, .address = check});
    if (no_parts) {
        p.ranged = false;
        _stream_ranges = false;
    }
    drop_saved_bytes(address_check_text(check) + "; starting over");
}

AddressCheck Transfer::compare_samples() {
    AddressCheck check;
    check.saved_size = _state.size;
    check.new_size = _state.size;
    qlr_http::Session session;
    for (const Span& span : address_samples(saved_spans())) {
        std::string on_disk;
        const bool readable =
            !_file.read_at(span.first, static_cast<std::size_t>(span.end - span.first), on_disk);
        const Sample sample = fetch_sample(session, span, [](long status) { return status == 416; });
        if (sample.status == 416) {
            check.verdict = SameFile::RangeUnsatisfiable;
        } else if (sample.answer == RangeAnswer::OtherSize) {
            check.verdict = SameFile::SizeDiffers;
            check.new_size = sample.total;
        } else if (sample.answer != RangeAnswer::Matches) {
            check.verdict = SameFile::RangesIgnored;
        } else if (!readable || sample.bytes != on_disk) {
            // Bytes that cannot be read back vouch for nothing either.
            check.verdict = SameFile::BytesDiffer;
            check.at = span.first;
        }
        if (!check.same())
            return check;
    }
    return check;
}

} // namespace download_engine
