#include "download_engine/range_map.h"

#include <algorithm>
#include <charconv>

namespace download_engine {

RangeMap::RangeMap(std::int64_t size, int parts) : _size(std::max<std::int64_t>(size, 0)) {
    const std::int64_t n = std::clamp<std::int64_t>(parts, 1, std::max<std::int64_t>(_size, 1));
    const std::int64_t length = _size / n;
    for (std::int64_t i = 0; i < n; ++i) {
        Piece p;
        p.begin = i * length;
        p.end = i == n - 1 ? _size : p.begin + length;
        _pieces.push_back(p);
    }
}

std::int64_t RangeMap::done_bytes() const {
    std::int64_t sum = 0;
    for (const Piece& p : _pieces)
        sum += p.done;
    return sum;
}

std::optional<RangeMap::Work> RangeMap::take_free(int connection, std::size_t preferred) {
    if (preferred < _pieces.size() && _pieces[preferred].owner == NOBODY &&
        _pieces[preferred].remaining() > 0) {
        _pieces[preferred].owner = connection;
        return Work{preferred, _pieces[preferred].next(), _pieces[preferred].end};
    }
    for (std::size_t i = 0; i < _pieces.size(); ++i) {
        Piece& p = _pieces[i];
        if (p.owner == NOBODY && p.remaining() > 0) {
            p.owner = connection;
            return Work{i, p.next(), p.end};
        }
    }
    return std::nullopt;
}

std::optional<RangeMap::Work> RangeMap::steal(int connection, std::int64_t min_piece) {
    std::optional<std::size_t> largest;
    for (std::size_t i = 0; i < _pieces.size(); ++i) {
        const Piece& p = _pieces[i];
        if (p.owner != NOBODY && p.owner != connection &&
            (!largest || p.remaining() > _pieces[*largest].remaining()))
            largest = i;
    }
    if (!largest)
        return std::nullopt;
    Piece& victim = _pieces[*largest];
    const std::int64_t half = victim.remaining() / 2;
    if (half < std::max<std::int64_t>(min_piece, 1))
        return std::nullopt;
    std::int64_t split = victim.next() + (victim.remaining() - half);
    // Splits on 64 KiB boundaries keep the writes of both connections aligned.
    const std::int64_t aligned = split / 65536 * 65536;
    if (aligned > victim.next() && victim.end - aligned >= min_piece)
        split = aligned;
    Piece taken;
    taken.begin = split;
    taken.end = victim.end;
    taken.owner = connection;
    victim.end = split;
    // Appended, never inserted: the index a connection holds stays its piece's.
    _pieces.push_back(taken);
    return Work{_pieces.size() - 1, taken.begin, taken.end};
}

std::optional<RangeMap::Work> RangeMap::next_work(int connection, std::int64_t min_piece) {
    if (auto w = take_free(connection))
        return w;
    return steal(connection, min_piece);
}

std::int64_t RangeMap::accept(std::size_t index, std::int64_t count) {
    Piece& p = _pieces[index];
    const std::int64_t taken = std::clamp<std::int64_t>(count, 0, p.remaining());
    p.done += taken;
    return taken;
}

void RangeMap::release(int connection) {
    for (Piece& p : _pieces)
        if (p.owner == connection)
            p.owner = NOBODY;
}

void RangeMap::release_all() {
    for (Piece& p : _pieces)
        p.owner = NOBODY;
}

bool RangeMap::give_up(int connection) {
    const auto index = owned_by(connection);
    if (!index)
        return false;
    Piece& p = _pieces[*index];
    p.owner = NOBODY;
    if (p.remaining() == 0)
        return false;
    if (p.done == 0)
        return true; // the whole piece simply waits for another connection
    Piece rest;
    rest.begin = p.next();
    rest.end = p.end;
    p.end = p.next();
    _pieces.push_back(rest);
    return true;
}

std::optional<std::size_t> RangeMap::owned_by(int connection) const {
    for (std::size_t i = 0; i < _pieces.size(); ++i)
        if (_pieces[i].owner == connection)
            return i;
    return std::nullopt;
}

std::string RangeMap::to_text() const {
    std::vector<Piece> ordered = _pieces;
    std::sort(ordered.begin(), ordered.end(),
              [](const Piece& a, const Piece& b) { return a.begin < b.begin; });
    std::string out = std::to_string(_size) + ";";
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        const Piece& p = ordered[i];
        if (i)
            out += ",";
        out += std::to_string(p.begin) + "-" + std::to_string(p.end) + "+" + std::to_string(p.done);
    }
    return out;
}

namespace {

bool read_number(const std::string& text, std::size_t& pos, char stop, std::int64_t& value) {
    const char* first = text.data() + pos;
    const char* last = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || ptr == first || value < 0)
        return false;
    pos = static_cast<std::size_t>(ptr - text.data());
    if (stop) {
        if (pos >= text.size() || text[pos] != stop)
            return false;
        ++pos;
    }
    return true;
}

} // namespace

std::optional<RangeMap> RangeMap::from_text(const std::string& text, std::int64_t size) {
    RangeMap map;
    std::size_t pos = 0;
    std::int64_t saved_size = 0;
    if (!read_number(text, pos, ';', saved_size) || saved_size != size || size < 0)
        return std::nullopt;
    map._size = size;
    std::int64_t expect = 0;
    while (pos < text.size()) {
        Piece p;
        if (!read_number(text, pos, '-', p.begin) || !read_number(text, pos, '+', p.end) ||
            !read_number(text, pos, 0, p.done))
            return std::nullopt;
        if (p.begin != expect || p.end < p.begin || p.done > p.end - p.begin)
            return std::nullopt;
        expect = p.end;
        map._pieces.push_back(p);
        if (pos < text.size()) {
            if (text[pos] != ',' || pos + 1 == text.size())
                return std::nullopt;
            ++pos;
        }
    }
    if (expect != size || (size > 0 && map._pieces.empty()))
        return std::nullopt;
    return map;
}

std::vector<Span> spread_samples(const std::vector<Span>& done, int count, std::int64_t length) {
    std::vector<Span> out;
    std::int64_t total = 0;
    for (const Span& s : done)
        total += std::max<std::int64_t>(s.end - s.first, 0);
    if (total == 0 || count < 1 || length < 1)
        return out;
    for (int k = 0; k < count; ++k) {
        // The k-th place, counted in done bytes only, from the first to the last.
        std::int64_t at = count == 1 ? 0 : (total - 1) * k / (count - 1);
        for (const Span& s : done) {
            const std::int64_t size = std::max<std::int64_t>(s.end - s.first, 0);
            if (at >= size) {
                at -= size;
                continue;
            }
            const std::int64_t first =
                std::clamp(s.first + at - length / 2, s.first, std::max(s.first, s.end - length));
            const Span sample{first, std::min(first + length, s.end)};
            if (out.empty() || sample.first >= out.back().end)
                out.push_back(sample);
            break;
        }
    }
    return out;
}

} // namespace download_engine
