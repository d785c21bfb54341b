/*
 * Turns the text lines of a running download into byte counts and, at the end, into the path of
 * one file. A line goes through parse_progress_line, and apply_progress_report folds the resulting
 * report into a VideoProgressState that outlives the single report. Reports must be folded in the
 * order they arrive, because a finished one moves the base on which later downloading ones build.
 * choose_final_file needs no state: it tests candidate paths on disk and returns either a path or
 * an error text.
 */
#include "video/video_progress.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace {

// NaN, infinities, zero and negatives all become 0, so a bad number can't lower a counter. The
// finite test comes first because llround has no defined result for the others; 1536.5 gives 1537.
std::int64_t whole_bytes(double value) {
    if (!std::isfinite(value) || value <= 0)
        return 0;
    return std::int64_t(std::llround(value));
}

// A missing key, a JSON null and a number written as a string all read as 0.
double number_or_zero(const QJsonObject& obj, const char* key) {
    const QJsonValue v = obj.value(QLatin1String(key));
    return v.isDouble() ? v.toDouble() : 0.0;
}

} // namespace

void apply_progress_report(VideoProgressState& state, const VideoProgressReport& report) {
    const std::int64_t done = whole_bytes(report.downloaded_bytes);
    // An exact total wins over an estimate; 0 means that the size is unknown and leaves file_size
    // untouched below.
    const double total = report.total_bytes > 0            ? report.total_bytes
                         : report.total_bytes_estimate > 0 ? report.total_bytes_estimate
                                                           : 0.0;
    const double fragments = report.fragment_count > 0 ? report.fragment_count : 0.0;

    if (report.status == QLatin1String("downloading")) {
        if (fragments > 0) {
            // A fragmented fetch reports the whole download's estimated size (average fragment
            // times fragment count) already; it is fixed once so the bar does not jitter.
            if (total > 0 && state.file_size == 0)
                state.file_size = whole_bytes(total);
        } else if (total > 0) {
            state.file_size = whole_bytes(total);
        }
        // The reported count is cumulative within the current file, so it is added to the finished
        // files' bytes, not to the last total: with 300 finished, reports of 50 and 80 show 350
        // and 380.
        state.total_downloaded = state._frag_bytes_done + done;
    } else if (report.status == QLatin1String("finished")) {
        state._frag_bytes_done += done;
        state.total_downloaded = state._frag_bytes_done;
        // Only the shown total is capped. With a size of 1000 and 1010 bytes finished it shows
        // 1000, while _frag_bytes_done keeps 1010 as the base for the next file.
        if (state.file_size > 0 && state.total_downloaded >= state.file_size)
            state.total_downloaded = state.file_size;
        if (!report.filename.isEmpty())
            state._final_filepath = report.filename;
    }
}

std::optional<VideoProgressReport> parse_progress_line(QStringView line) {
    const QLatin1String prefix(VIDEO_PROGRESS_PREFIX);
    // Found anywhere in the line: other output written without a line break may stand before it.
    const qsizetype at = line.indexOf(prefix);
    if (at < 0)
        return std::nullopt;
    const QByteArray json = line.mid(at + prefix.size()).trimmed().toUtf8();
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    // Text after the closing brace is a parse error too, so such a line yields no report.
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject obj = doc.object();
    VideoProgressReport r;
    r.status = obj.value(QLatin1String("status")).toString();
    r.downloaded_bytes = number_or_zero(obj, "downloaded_bytes");
    r.total_bytes = number_or_zero(obj, "total_bytes");
    r.total_bytes_estimate = number_or_zero(obj, "total_bytes_estimate");
    r.fragment_count = number_or_zero(obj, "fragment_count");
    r.filename = obj.value(QLatin1String("filename")).toString();
    return r;
}

QString mp3_sibling(const QString& path) {
    // Both separators count, so a dot in a folder name is not taken for an extension: "a.b/c"
    // becomes "a.b/c.mp3". A leading dot isn't one either: "a/.x" becomes "a/.x.mp3".
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot > slash + 1)
        return path.left(dot) + QStringLiteral(".mp3");
    return path + QStringLiteral(".mp3");
}

FinalFile choose_final_file(const QString& reported_path, const QString& final_filepath, bool is_audio_mp3,
                            const QString& download_path) {
    if (!reported_path.isEmpty() && QFileInfo(reported_path).isFile())
        return {reported_path, {}};

    QString path = final_filepath;
    if (is_audio_mp3 && !path.isEmpty()) {
        const QString sibling = mp3_sibling(path);
        // Without a converted file on disk the original path stays the candidate.
        if (QFileInfo::exists(sibling))
            path = sibling;
    }
    if (!path.isEmpty() && QFileInfo::exists(path))
        return {path, {}};

    // Last resort: the newest entry of the folder, whatever its kind; a tie keeps the first listed.
    std::error_code ec;
    std::filesystem::directory_iterator it(std::filesystem::path(download_path.toStdU16String()), ec);
    if (ec)
        return {{},
                QString::fromLocal8Bit(ec.message()) + QStringLiteral(": '") + download_path +
                    QStringLiteral("'")};
    QString newest;
    std::filesystem::file_time_type newest_time{};
    // A failing increment turns the iterator into the end iterator, so the loop stops and the
    // check after it reports the error, even if a newest entry was already found.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        // A separate code keeps one entry with an unreadable time from looking like a failed
        // listing; that entry is just skipped.
        std::error_code tec;
        const auto t = it->last_write_time(tec);
        if (tec)
            continue;
        // The first readable entry is taken whatever its time, since a file clock's epoch may lie
        // later than real file times.
        if (newest.isEmpty() || t > newest_time) {
            newest = QString::fromStdU16String(it->path().u16string());
            newest_time = t;
        }
    }
    if (ec)
        return {{},
                QString::fromLocal8Bit(ec.message()) + QStringLiteral(": '") + download_path +
                    QStringLiteral("'")};
    if (newest.isEmpty())
        return {{}, QStringLiteral("Output file not found")};
    return {newest, {}};
}
