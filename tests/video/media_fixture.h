#pragma once
// Tiny media made with the real ffmpeg at test time and served from a loopback HttpFixture:
//   /clip.mp4      a direct MP4 with picture and sound, about one second
//   /clip.m4a      a direct M4A, sound only
//   /master.m3u8   HLS master, muxed 360p and 720p renditions of two segments each
//   /split.m3u8    HLS master, video-only 360p and 720p renditions plus one audio rendition
//   /page.html     a page without any media
//   /slow.mp4      clip.mp4 in 512-byte pieces, `slow_delay_ms` apart
// The RESOLUTION attributes carry the heights; the pictures themselves stay tiny.
#include "support/http_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

class MediaFixture {
public:
    int slow_delay_ms = 60;

    MediaFixture() {
        if (!_media.isValid())
            throw std::runtime_error("MediaFixture: no temporary folder");
        make_media();
        auto& server = _http.server();
        // Noted on arrival, before the answer, so a finished download always finds its requests here.
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard<std::mutex> lock(_log_mutex);
            _requests.push_back(req.path);
            return httplib::Server::HandlerResponse::Unhandled;
        });
        server.Get("/slow.mp4", [this](const httplib::Request&, httplib::Response& res) {
            const std::string body = read_media("clip.mp4");
            res.set_content_provider(body.size(), "video/mp4",
                                     [this, body](size_t offset, size_t length, httplib::DataSink& sink) {
                                         _http.wait_or_stop(std::chrono::milliseconds(slow_delay_ms));
                                         if (_http.stopping())
                                             return false;
                                         const size_t n = std::min<size_t>(512, length);
                                         sink.write(body.data() + offset, n);
                                         return true;
                                     });
        });
        if (!server.set_mount_point("/", _media.path().toStdString()))
            throw std::runtime_error("MediaFixture: cannot serve the media folder");
        server.set_file_extension_and_mimetype_mapping("m3u8", "application/vnd.apple.mpegurl");
        server.set_file_extension_and_mimetype_mapping("m4a", "audio/mp4");
        _http.start();
    }

    QString url(const std::string& path) const { return _http.url(path); }
    QString media_path(const QString& name) const { return _media.filePath(name); }

    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(_log_mutex);
        return _requests;
    }
    bool requested(const std::string& path) {
        for (const auto& p : requests())
            if (p == path)
                return true;
        return false;
    }
    void clear_requests() {
        std::lock_guard<std::mutex> lock(_log_mutex);
        _requests.clear();
    }

private:
    void ffmpeg(const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(_media.path());
        p.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args);
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            throw std::runtime_error("MediaFixture: ffmpeg failed: " +
                                     p.readAllStandardError().toStdString());
    }
    void write(const QString& name, const QByteArray& text) {
        QFile f(_media.filePath(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
            throw std::runtime_error("MediaFixture: cannot write " + name.toStdString());
    }
    std::string read_media(const QString& name) const {
        QFile f(_media.filePath(name));
        f.open(QIODevice::ReadOnly);
        return f.readAll().toStdString();
    }
    void hls(const QString& name, const QStringList& inputs, const QStringList& codecs) {
        ffmpeg(inputs + codecs +
               QStringList{"-g", "10", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
                           "-hls_segment_filename", name + "_%d.ts", name + ".m3u8"});
    }
    void make_media() {
        const QStringList picture{"-f", "lavfi", "-i", "testsrc=size=64x36:rate=10:duration=2"};
        const QStringList sound{"-f", "lavfi", "-i", "sine=frequency=440:duration=2"};
        const QStringList h264{"-c:v", "libx264", "-preset", "ultrafast"};
        const QStringList aac{"-c:a", "aac", "-b:a", "32k"};
        ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc=size=64x36:rate=10:duration=1", "-f", "lavfi", "-i",
                           "sine=frequency=440:duration=1"} +
               h264 + aac + QStringList{"-shortest", "clip.mp4"});
        ffmpeg(QStringList{"-f", "lavfi", "-i", "sine=frequency=440:duration=1"} + aac +
               QStringList{"clip.m4a"});
        for (const QString h : {QStringLiteral("360"), QStringLiteral("720")}) {
            hls(QStringLiteral("m") + h, picture + sound, h264 + aac + QStringList{"-shortest"});
            hls(QStringLiteral("v") + h, picture, h264 + QStringList{"-an"});
        }
        hls(QStringLiteral("a"), sound, aac);
        write(QStringLiteral("master.m3u8"),
              "#EXTM3U\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=640x360,CODECS=\"avc1.42c01e,mp4a.40.2\"\n"
              "m360.m3u8\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=1280x720,CODECS=\"avc1.42c01f,mp4a.40.2\"\n"
              "m720.m3u8\n");
        write(
            QStringLiteral("split.m3u8"),
            "#EXTM3U\n"
            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"en\",DEFAULT=YES,AUTOSELECT=YES,URI=\"a.m3u8\"\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=640x360,CODECS=\"avc1.42c01e,mp4a.40.2\",AUDIO="
            "\"aud\"\n"
            "v360.m3u8\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=1280x720,CODECS=\"avc1.42c01f,mp4a.40.2\",AUDIO="
            "\"aud\"\n"
            "v720.m3u8\n");
        write(QStringLiteral("page.html"), "<html><body><p>No media here.</p></body></html>\n");
    }

    QTemporaryDir _media;
    HttpFixture _http;
    std::mutex _log_mutex;
    std::vector<std::string> _requests;
};

// A folder to put first on PATH holding links to just the named programs of /usr/bin, so a test
// decides whether yt-dlp, ffmpeg or a stand-in winget can be found.
class ProgramFolder {
public:
    explicit ProgramFolder(const QStringList& programs) {
        for (const QString& name : programs) {
            const QString target = QStringLiteral("/usr/bin/") + name;
            QFile::link(target, _dir.filePath(name));
        }
    }
    QString path() const { return _dir.path(); }
    QString file(const QString& name) const { return _dir.filePath(name); }
    // Writes an executable shell script named `name`.
    void script(const QString& name, const QByteArray& body) {
        QFile f(_dir.filePath(name));
        f.remove();
        f.open(QIODevice::WriteOnly);
        f.write("#!/bin/sh\n" + body);
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

private:
    QTemporaryDir _dir;
};
