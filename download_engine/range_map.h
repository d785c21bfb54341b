#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Which byte ranges of a file are done and which connection is fetching which: pure bookkeeping,
// apart from the network code. The file [0, size) is cut into pieces (a piece's index never
// changes: splits add pieces at the end; the saved form lists them in offset order); each piece
// is filled from its start, so a piece is "begin, end and how much of it is done". A connection
// owns at most one piece; a piece nobody owns waits for the next free connection. Splitting a
// piece (a free connection takes over the second half of the largest remaining range) only moves
// ends, so the saved map after any number of splits still says exactly what is on disk.
namespace download_engine {

class RangeMap {
public:
    static constexpr int NOBODY = -1;

    struct Piece {
        std::int64_t begin = 0;
        std::int64_t end = 0;  // one past the last byte
        std::int64_t done = 0; // bytes done from begin
        int owner = NOBODY;

        std::int64_t next() const { return begin + done; } // the next byte to fetch
        std::int64_t remaining() const { return end - next(); }
    };

    // What a connection is to fetch: piece `index`, bytes [first, end).
    struct Work {
        std::size_t index = 0;
        std::int64_t first = 0;
        std::int64_t end = 0;
    };

    RangeMap() = default;
    // A fresh file of `size` bytes cut into `parts` nearly equal pieces, the last taking the rest.
    RangeMap(std::int64_t size, int parts);

    std::int64_t size() const { return _size; }
    std::int64_t done_bytes() const;
    bool complete() const { return done_bytes() == _size; }
    const std::vector<Piece>& pieces() const { return _pieces; }

    // Gives `connection` the first piece nobody owns that still has bytes to fetch (piece
    // `preferred` when that one is free, so connection i starts with piece i).
    std::optional<Work> take_free(int connection, std::size_t preferred = SIZE_MAX);
    // Gives `connection` the second half of the largest range another connection is still
    // fetching, when that half is at least `min_piece` bytes; the other connection's piece now ends
    // where this one begins.
    std::optional<Work> steal(int connection, std::int64_t min_piece);
    // take_free, else steal.
    std::optional<Work> next_work(int connection, std::int64_t min_piece);

    // `count` bytes arrived for piece `index` at its next offset. Returns how many of them belong
    // to the piece: fewer when its end moved (split) meanwhile; the rest must not be written.
    std::int64_t accept(std::size_t index, std::int64_t count);
    // The piece's current end (it only ever moves down, by a split).
    std::int64_t end_of(std::size_t index) const { return _pieces[index].end; }
    bool piece_done(std::size_t index) const { return _pieces[index].remaining() == 0; }

    // The connection stops (paused, failed, retired): its piece waits for someone else.
    void release(int connection);
    void release_all();
    // A slow connection hands back what it has not fetched: its piece ends at its next byte and the
    // rest becomes a piece of its own that nobody owns. Returns false when nothing was left.
    bool give_up(int connection);
    // The index of the piece `connection` owns, if any.
    std::optional<std::size_t> owned_by(int connection) const;

    // The saved form: "size;begin-end+done,begin-end+done,..." (pieces in order).
    std::string to_text() const;
    // Reads the saved form; nothing when it is not a map of a `size`-byte file whose pieces cover
    // it exactly, in order, with no more done than each holds.
    static std::optional<RangeMap> from_text(const std::string& text, std::int64_t size);

private:
    std::int64_t _size = 0;
    std::vector<Piece> _pieces;
};

// Bytes [first, end) of a file.
struct Span {
    std::int64_t first = 0;
    std::int64_t end = 0;
};

// Up to `count` spans of at most `length` bytes, each inside one of `done` (in offset order, not
// overlapping), spread from the first byte of `done` to its last: where bytes kept from an earlier
// run are compared with the server's. Fewer when `done` holds fewer distinct places.
std::vector<Span> spread_samples(const std::vector<Span>& done, int count, std::int64_t length);

} // namespace download_engine
