#include "update/update_checker.h"

#include "prefs/app_paths.h"
#include "update/update_http.h"

#include <QStringList>
#include <limits>
#include <nlohmann/json.hpp>

namespace {

// Digits with leading zeros dropped, so pieces of any length compare as numbers; none when the
// piece is not a whole decimal number.
std::optional<QString> numeric_piece(const QString& piece) {
    const QString p = piece.trimmed();
    if (p.isEmpty())
        return std::nullopt;
    for (QChar c : p)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    qsizetype first = 0;
    while (first < p.size() - 1 && p[first] == u'0')
        ++first;
    return p.mid(first);
}

std::optional<QList<QString>> version_pieces(const QString& version) {
    QList<QString> pieces;
    for (const QString& piece : version.split(u'.')) {
        auto n = numeric_piece(piece);
        if (!n)
            return std::nullopt;
        pieces.append(*n);
    }
    return pieces;
}

int compare_pieces(const QString& a, const QString& b) {
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

QString text_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

// A positive whole number; 0 when the member is missing or anything else.
qint64 count_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return 0;
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max())
                   ? qint64(it->get<std::uint64_t>())
                   : 0;
    return std::max<qint64>(it->get<std::int64_t>(), 0);
}

} // namespace

UpdateChecker::UpdateChecker(QString url, QString ca_file, std::chrono::milliseconds timeout, QObject* parent)
    : QThread(parent), _url(std::move(url)), _ca_file(std::move(ca_file)), _timeout(timeout) {}

bool UpdateChecker::_is_newer(const QString& remote, const QString& current) {
    const auto r = version_pieces(remote);
    const auto c = version_pieces(current);
    if (!r || !c)
        return false;
    const qsizetype common = std::min(r->size(), c->size());
    for (qsizetype i = 0; i < common; ++i) {
        const int cmp = compare_pieces((*r)[i], (*c)[i]);
        if (cmp != 0)
            return cmp > 0;
    }
    return r->size() > c->size();
}

std::optional<UpdateOffer> UpdateChecker::offer_from_manifest(const QByteArray& body,
                                                              const QString& current) {
    // The parser rejects bytes that are not UTF-8 as well as text that is not JSON.
    const nlohmann::json manifest = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object() || manifest.empty())
        return std::nullopt;
    QString version = QStringLiteral("0");
    if (auto it = manifest.find("version"); it != manifest.end()) {
        if (!it->is_string())
            return std::nullopt; // a version that is not text is never newer
        version = QString::fromStdString(it->get<std::string>());
    }
    if (!_is_newer(version, current))
        return std::nullopt;
    return UpdateOffer{version,
                       text_member(manifest, "download_url"),
                       text_member(manifest, "notes"),
                       text_member(manifest, "signature"),
                       text_member(manifest, "sha256"),
                       count_member(manifest, "size"),
                       count_member(manifest, "release")};
}

void UpdateChecker::run() {
    // Runs on the checker's own thread; update_available is queued to the GUI thread.
    QByteArray body;
    bool too_large = false;
    UpdateHttpRequest request;
    request.url = _url;
    request.ca_file = _ca_file;
    // What the manifest says decides what gets installed: it never comes over plain http, not even
    // after a redirect.
    request.https_only = true;
    request.timeout = _timeout;
    request.headers = {QByteArray("User-Agent: QLR-UpdateChecker/") + APP_VERSION};
    request.on_data = [&body, &too_large](const char* data, size_t size) {
        if (body.size() + qint64(size) > MAX_MANIFEST_BYTES) {
            too_large = true; // a manifest is a few hundred bytes: stop reading, hold nothing more
            return false;
        }
        body.append(data, static_cast<qsizetype>(size));
        return true;
    };
    request.should_abort = [this] { return _stop.load(); };
    const UpdateHttpResult result = update_http_perform(request);
    if (!result.ok || _stop || too_large)
        return;
    if (const auto offer = offer_from_manifest(body, QString::fromLatin1(APP_VERSION)))
        emit update_available(*offer);
}
