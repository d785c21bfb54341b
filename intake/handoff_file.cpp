#include "intake/handoff_file.h"

#include "intake/handoff_message.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace {

// Far above any real cookie jar, low enough that a stray file cannot make QLR read gigabytes.
constexpr qint64 MAX_FILE_BYTES = 1 << 20;

constexpr const char* ALLOWED_HEADERS[] = {"Cookie", "Referer", "User-Agent"};

bool is_single_line(const std::string& value) {
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// The canonical spelling of an allowed header name, or nothing.
std::optional<std::string> allowed_header(const std::string& name) {
    for (const char* allowed : ALLOWED_HEADERS)
        if (QString::fromStdString(name).compare(QLatin1String(allowed), Qt::CaseInsensitive) == 0)
            return std::string(allowed);
    return std::nullopt;
}

// A bare file name: the part after the last folder separator, never "." or "..".
std::string bare_name(const std::string& name) {
    const std::size_t slash = name.find_last_of("/\\");
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base == "." || base == ".." || !is_single_line(base))
        return {};
    return base;
}

} // namespace

QString handoff_dir(const QString& app_data_path) {
    return QDir(app_data_path).filePath(QString::fromLatin1(HANDOFF_FOLDER));
}

namespace {

// The hand-off file's JSON object, or nothing; deleted after the read when `remove`.
std::optional<nlohmann::ordered_json> read_handoff_file(const QString& dir, const QString& name, bool remove) {
    if (dir.isEmpty() || !is_handoff_file_name(name.toStdString()))
        return std::nullopt;
    const QString path = QDir(dir).filePath(name);
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return std::nullopt;
    QByteArray bytes;
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        bytes = file.read(MAX_FILE_BYTES + 1);
    }
    // Read once, whatever it holds: the secrets must not stay on disk.
    if (remove)
        QFile::remove(path);
    if (bytes.size() > MAX_FILE_BYTES)
        return std::nullopt;
    // In file order, so that of two spellings of one header the first counts.
    nlohmann::ordered_json value = nlohmann::ordered_json::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
    if (!value.is_object())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<QString> handoff_file_url(const QString& dir, const QString& name) {
    const auto value = read_handoff_file(dir, name, false);
    if (!value)
        return std::nullopt;
    const auto url = value->find("url");
    if (url == value->end() || !url->is_string() ||
        url->get_ref<const std::string&>().find('\0') != std::string::npos)
        return std::nullopt;
    return QString::fromStdString(url->get<std::string>());
}

std::optional<BrowserSession> take_handoff_file(const QString& dir, const QString& name, const QString& url) {
    const auto read = read_handoff_file(dir, name, true);
    if (!read)
        return std::nullopt;
    const nlohmann::ordered_json& value = *read;
    const auto file_url = value.find("url");
    // The file belongs to one URL; a message that names it for another gets nothing from it.
    if (file_url == value.end() || !file_url->is_string() ||
        file_url->get<std::string>() != url.toStdString())
        return std::nullopt;

    BrowserSession session;
    if (const auto headers = value.find("headers"); headers != value.end() && headers->is_object()) {
        for (auto it = headers->begin(); it != headers->end(); ++it) {
            const auto canonical = allowed_header(it.key());
            if (!canonical || !it.value().is_string())
                continue;
            const std::string v = it.value().get<std::string>();
            const bool seen = std::any_of(session.headers.begin(), session.headers.end(),
                                          [&](const auto& h) { return h.first == *canonical; });
            if (seen || v.empty() || !is_single_line(v))
                continue;
            session.headers.emplace_back(*canonical, v);
        }
    }
    if (const auto filename = value.find("filename"); filename != value.end() && filename->is_string())
        session.suggested_filename = bare_name(filename->get<std::string>());
    return session;
}

void remove_stale_handoff_files(const QString& dir, std::chrono::seconds max_age) {
    if (dir.isEmpty())
        return;
    const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-qint64(max_age.count()));
    const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (is_handoff_file_name(entry.fileName().toStdString()) && entry.lastModified().toUTC() < limit)
            QFile::remove(entry.absoluteFilePath());
    }
}
