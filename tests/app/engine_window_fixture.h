#pragma once
// Pieces of the window tests that download from the engine's fixture server: paced files, the
// engine's unfinished files in a folder, and a test home's settings.
#include "download_engine/engine_fixture.h"
#include "window_fixture.h"

using Fault = EngineFixture::Fault;

// A file sent at 64 KiB per connection every `delay_ms`.
inline Fault paced(std::size_t size, int delay_ms) {
    Fault f;
    f.size = size;
    f.delay_ms = delay_ms;
    f.etag = "\"v1\"";
    return f;
}

inline QByteArray bytes_of(const Fault& f) {
    return QByteArray::fromStdString(test_bytes(f.size, f.version));
}

// The engine's working files and saved progress in a folder.
inline QStringList unfinished_files(const QString& folder) {
    return QDir(folder).entryList({"*.qlrpart", "*.qlrstate"}, QDir::Files | QDir::Hidden);
}

inline QByteArray read_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Settings of a test home: its own download folder (created), plus `extra` members.
inline QString write_settings(const TempHome& home, const QString& extra = {}) {
    const QString folder = home.dir.path() + "/files";
    QDir().mkpath(folder);
    home.write_settings(QStringLiteral(R"({"download_path": "%1", "num_threads": 2%2})")
                            .arg(folder, extra.isEmpty() ? QString() : ", " + extra)
                            .toUtf8());
    return folder;
}

// What the row's running job has fetched; 0 without one.
inline std::int64_t received(PlindorApp& w, int row) {
    DownloadJob* job = job_at(w, row);
    return job ? job->progress().done : 0;
}
