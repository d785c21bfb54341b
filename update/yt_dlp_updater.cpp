/*
 * Brings a private copy of yt-dlp up to date from a release folder in one blocking pass.
 * update_yt_dlp holds the checksum file and its signature in memory, checks one against the other,
 * and compares the listed hash with the copy on disk; only a difference leads to a download. The
 * program then goes into a staging file beside the target and has to pass the checksum and version
 * tests before it takes the target's place. The first step that fails ends the pass with its own
 * outcome. YtDlpUpdater runs the same pass on a thread, with an atomic flag to stop it.
 */
#include "update/yt_dlp_updater.h"

#include "download_engine/file_io.h"
#include "update/signature_check.h"
#include "update/update_checker.h"
#include "update/update_http.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using Outcome = YtDlpUpdateResult::Outcome;

// Both caps bound bodies that are held in memory. At about 80 bytes a line (64 digits, a
// separator, a name), 64 KiB leaves room for some 800 programs.
constexpr qsizetype MAX_SUMS_BYTES = 64 * 1024;
constexpr qsizetype MAX_SIGNATURE_BYTES = 1024;
// yt-dlp's largest single-file builds are some tens of MiB.
constexpr qint64 MAX_PROGRAM_BYTES = 256LL * 1024 * 1024;

YtDlpUpdateResult outcome(Outcome kind, QString detail, QString version = {}) {
    return YtDlpUpdateResult{kind, std::move(version), std::move(detail)};
}

// Adds the slash only when it is absent, so "x/rel" and "x/rel/" both give "x/rel/NAME". The name
// is appended as it stands, without escaping.
QString file_url(const YtDlpRelease& release, const QString& name) {
    QString base = release.url.trimmed();
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base + name;
}

// The settings shared by all three fetches. No limit on the whole request is set here, so a large
// program on a slow line may take its time and only a stall ends it; fetch_small adds a limit of
// its own.
UpdateHttpRequest request_for(const YtDlpUpdateRequest& request, const QString& name) {
    UpdateHttpRequest r;
    r.url = file_url(request.release, name);
    r.ca_file = request.release.ca_file;
    r.https_only = true; // what comes from here is run
    r.connect_timeout = std::chrono::seconds(30);
    r.stall_timeout = request.stall_timeout;
    r.should_abort = request.should_abort;
    return r;
}

// Why a fetch of the release failed; Refused when it was not offered over https.
YtDlpUpdateResult fetch_failure(const UpdateHttpResult& result, const QString& url) {
    if (result.protocol_refused)
        return outcome(Outcome::Refused, QStringLiteral("not offered over https: ") + url);
    return outcome(Outcome::Unavailable, url + QStringLiteral(": ") + result.error);
}

// When failure is set, body may hold part of a file and must not be used.
struct Small {
    std::optional<YtDlpUpdateResult> failure;
    QByteArray body;
};

Small fetch_small(const YtDlpUpdateRequest& request, const QString& name, qsizetype cap) {
    Small out;
    bool too_large = false;
    UpdateHttpRequest r = request_for(request, name);
    r.timeout = std::chrono::seconds(60);
    r.on_data = [&](const char* data, size_t size) {
        // Tested before appending, so the body never grows past the cap. With a cap of 1024 and
        // 1000 bytes held, a block of 24 still fits and one of 25 ends the transfer.
        if (out.body.size() + qsizetype(size) > cap) {
            too_large = true;
            return false;
        }
        out.body.append(data, qsizetype(size));
        return true;
    };
    const UpdateHttpResult result = update_http_perform(r);
    // The order matters: a stop or an oversized body also makes the transfer fail, so asking
    // result.ok first would report both as Unavailable.
    if (request.should_abort && request.should_abort())
        out.failure = outcome(Outcome::Stopped, {});
    else if (too_large)
        out.failure = outcome(Outcome::Refused, r.url + QStringLiteral(" is larger than %1 bytes").arg(cap));
    else if (!result.ok)
        out.failure = fetch_failure(result, r.url);
    return out;
}

// Empty when the file can't be opened or read. The caller compares it with a non-empty hash, so an
// unreadable copy counts as different and is fetched anew.
QByteArray file_sha256(const QString& path) {
    QFile file(path);
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !sha256.addData(&file))
        return {};
    return sha256.result().toHex();
}

// The folder of our copy belongs to this user, who alone may write in it: what lies there is run.
QString make_private_folder(const QString& dir) {
    if (!QDir().mkpath(dir))
        return QStringLiteral("could not make the folder ") + dir;
#ifndef Q_OS_WIN
    // Under the user's profile on Windows the folder inherits an access list of the user's own.
    const QByteArray native = QFile::encodeName(dir);
    struct stat st {};
    // mkpath is content with a symbolic link to a folder; lstat looks at the link itself, so such
    // a link is turned down here.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return QStringLiteral("not a folder: ") + dir;
    if (st.st_uid != ::geteuid())
        return QStringLiteral("the folder belongs to another user: ") + dir;
    // Any right for group or others leads to 0700: 0755 & 077 is 055, so the mode is changed,
    // while 0700 gives 0 and is left alone.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return QStringLiteral("could not make the folder private: ") + dir;
#endif
    // An empty text means success.
    return {};
}

// Streams the release's program into `path` (a new file only this user may use), hashing it.
YtDlpUpdateResult download_program(const YtDlpUpdateRequest& request, const QString& path,
                                   QByteArray& sha256_hex) {
    // NewOnly fails on an existing file, so a staging file left by an interrupted run has to go
    // first.
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return outcome(Outcome::Failed,
                       QStringLiteral("could not write ") + path + QStringLiteral(": ") + file.errorString());
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    qint64 written = 0;
    bool too_large = false;
    QString write_error;
    UpdateHttpRequest r = request_for(request, request.file_name);
    r.on_data = [&](const char* data, size_t size) {
        if (written + qint64(size) > MAX_PROGRAM_BYTES) {
            too_large = true;
            return false;
        }
        // A short write counts as a failure too. The error text is taken at once, since later
        // calls on the file may change it.
        if (file.write(data, qint64(size)) != qint64(size)) {
            write_error = file.errorString();
            return false;
        }
        sha256.addData(QByteArrayView(data, qsizetype(size)));
        written += qint64(size);
        return true;
    };
    const UpdateHttpResult result = update_http_perform(r);
    // QFile buffers, so a full disk may show only at this flush. An earlier write error is kept,
    // being nearer the cause.
    if (!file.flush() && write_error.isEmpty())
        write_error = file.errorString();
    file.close();
    if (request.should_abort && request.should_abort())
        return outcome(Outcome::Stopped, {});
    // Asked before result.ok, because a failed write ends the transfer as well and would otherwise
    // pass for a network failure.
    if (!write_error.isEmpty())
        return outcome(Outcome::Failed,
                       QStringLiteral("could not write ") + path + QStringLiteral(": ") + write_error);
    if (too_large)
        return outcome(Outcome::Refused,
                       r.url + QStringLiteral(" is larger than %1 bytes").arg(MAX_PROGRAM_BYTES));
    if (!result.ok)
        return fetch_failure(result, r.url);
    sha256_hex = sha256.result().toHex();
    // Installed means only "fully written" here; install does the checks. sha256_hex is set on
    // this path alone.
    return outcome(Outcome::Installed, {});
}

// Expects listed in lower case, as listed_sha256 returns it, because the hashes are compared byte
// by byte. On failure the staging file is left for the caller to remove.
YtDlpUpdateResult install(const YtDlpUpdateRequest& request, const QByteArray& listed,
                          const QString& staging) {
    QByteArray got;
    if (YtDlpUpdateResult r = download_program(request, staging, got); r.outcome != Outcome::Installed)
        return r;
    if (got != listed)
        return outcome(Outcome::Refused,
                       request.file_name + QStringLiteral(" does not match its listed checksum"));
    // Only now, verified, may it run: to say which version it is.
    const QString version = yt_dlp_version(staging);
    if (version.isEmpty())
        return outcome(Outcome::Refused, request.file_name + QStringLiteral(" does not tell its version"));
    // A copy that is not newer than ours (an older signed release offered again) is no update.
    if (QFileInfo(request.target).isFile()) {
        // Empty when our copy is broken or won't run; the comparison is then skipped, so a damaged
        // copy can still be replaced.
        const QString ours = yt_dlp_version(request.target);
        if (!ours.isEmpty() && !UpdateChecker::_is_newer(version, ours))
            return outcome(Outcome::Refused,
                           QStringLiteral("the release (%1) is not newer than ours (%2)").arg(version, ours));
    }
    namespace fileio = download_engine::fileio;
    // Staging and target share a folder, so the replacement needs no copying between file systems.
    if (const std::error_code ec = fileio::replace_file(fileio::to_path(staging.toStdString()),
                                                        fileio::to_path(request.target.toStdString())))
        return outcome(Outcome::Failed, QStringLiteral("could not replace ") + request.target +
                                            QStringLiteral(": ") + QString::fromStdString(ec.message()));
    return outcome(Outcome::Installed, {}, version);
}

} // namespace

QByteArray yt_dlp_signed_text(const QByteArray& sums) {
    return QByteArrayLiteral("QLR-YT-DLP\n") + sums;
}

QByteArray listed_sha256(const QByteArray& sums, const QString& name) {
    // The lazy name followed by \s*$ drops a trailing "\r", so files with CRLF line ends work too.
    // The name has to match whole: "yt-dlp" does not find a line for "yt-dlp.exe".
    static const QRegularExpression line(QStringLiteral("^([0-9A-Fa-f]{64})[ \\t]+\\*?(.+?)\\s*$"));
    for (const QByteArray& raw : sums.split('\n')) {
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(raw));
        // The first matching line wins, and lines of another form are passed over. Lower case
        // makes the result comparable with toHex().
        if (m.hasMatch() && m.captured(2) == name)
            return m.captured(1).toLower().toLatin1();
    }
    return {};
}

QString yt_dlp_version(const QString& program, std::chrono::milliseconds timeout) {
    QProcess proc;
#ifdef Q_OS_WIN
    proc.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
#endif
    proc.setStandardInputFile(QProcess::nullDevice());
    proc.start(program, {QStringLiteral("--version")});
    // Also false when the program could not be started; kill then has nothing to end and the
    // answer is empty as well.
    if (!proc.waitForFinished(int(timeout.count()))) {
        proc.kill();
        proc.waitForFinished(5000);
        return {};
    }
    if (proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0)
        return {};
    // Accepts "1.20.3" but not "1.20.3-beta" or "v1.20", so a warning on the first line is not
    // taken for a version.
    static const QRegularExpression version(QStringLiteral("^\\d+(\\.\\d+)*$"));
    const QString first =
        QString::fromUtf8(proc.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0).trimmed();
    return version.match(first).hasMatch() ? first : QString();
}

YtDlpUpdateResult update_yt_dlp(const YtDlpUpdateRequest& request) {
    const Small sums = fetch_small(request, QString::fromLatin1(YT_DLP_SUMS_NAME), MAX_SUMS_BYTES);
    if (sums.failure)
        return *sums.failure;
    const Small signature =
        fetch_small(request, QString::fromLatin1(YT_DLP_SIGNATURE_NAME), MAX_SIGNATURE_BYTES);
    if (signature.failure)
        return *signature.failure;
    // Nothing is read out of the checksum file before this passes, and the signature covers its
    // bytes exactly as fetched.
    switch (ed25519_signature_fault(yt_dlp_signed_text(sums.body), QString::fromLatin1(signature.body),
                                    request.release.public_key)) {
    case SignatureFault::None:
        break;
    case SignatureFault::NoKey:
        return outcome(Outcome::Refused,
                       QStringLiteral("this build has no key to check yt-dlp releases with"));
    case SignatureFault::BadKey:
        return outcome(Outcome::Refused,
                       QStringLiteral("this build's yt-dlp key is not a valid Ed25519 public key"));
    case SignatureFault::NoSignature:
    case SignatureFault::Malformed:
        return outcome(Outcome::Refused, QStringLiteral("the checksum file's signature is malformed"));
    case SignatureFault::Mismatch:
        return outcome(Outcome::Refused, QStringLiteral("the checksum file does not match its signature"));
    }
    const QByteArray listed = listed_sha256(sums.body, request.file_name);
    // An empty hash must not go further: file_sha256 also returns empty for an unreadable target,
    // and the two would compare equal as Current.
    if (listed.isEmpty())
        return outcome(Outcome::Refused, QStringLiteral("the release lists no ") + request.file_name);
    if (QFileInfo(request.target).isFile() && file_sha256(request.target) == listed)
        return outcome(Outcome::Current, {});

    const QString folder = QFileInfo(request.target).absolutePath();
    // Has to come before the download, as the staging file is written to this folder and run from
    // there.
    if (const QString problem = make_private_folder(folder); !problem.isEmpty())
        return outcome(Outcome::Failed, problem);
    const QString staging = QDir(folder).filePath(QStringLiteral("new-") + request.file_name);
    YtDlpUpdateResult result = install(request, listed, staging);
    if (result.outcome != Outcome::Installed)
        QFile::remove(staging); // a refused copy never stays where it could be taken for ours
    return result;
}

YtDlpUpdater::YtDlpUpdater(YtDlpUpdateRequest request, QObject* parent)
    : QThread(parent), _request(std::move(request)) {
    // Replaces any should_abort the caller had set, so request_stop is what ends the transfers.
    _request.should_abort = [this] { return _stop.load(); };
}

void YtDlpUpdater::run() {
    // The updater's own thread; the result is queued to the GUI thread.
    const YtDlpUpdateResult result = update_yt_dlp(_request);
    // Asked again because a stop may come after the last transfer. The target may then have been
    // replaced already, yet no signal is sent.
    if (!_stop)
        emit update_done(result);
}
