#pragma once
#include <QString>
#include <array>
#include <optional>
#include <string_view>

// Hosts whose pages go to the media extractor instead of the file transfer. Lower case, no "www.";
// a host matches an entry or any sub-domain of it. The first two are YouTube's main and short-link
// domains, which clean_video_url rewrites.
inline constexpr std::array<std::string_view, 11> VIDEO_DOMAINS{
    "youtube.com", "youtu.be",   "facebook.com", "fb.watch",        "instagram.com", "twitter.com",
    "x.com",       "tiktok.com", "vimeo.com",    "dailymotion.com", "twitch.tv",
};
inline constexpr std::string_view YOUTUBE_MAIN_DOMAIN = VIDEO_DOMAINS[0];
inline constexpr std::string_view YOUTUBE_SHORT_DOMAIN = VIDEO_DOMAINS[1];

// File-name extensions (lower case, with the dot) that make a copied URL worth a download prompt.
inline constexpr std::array<std::string_view, 51> DOWNLOADABLE_EXTENSIONS{
    ".zip", ".rar",  ".7z",   ".tar",  ".gz",  ".bz2",  ".xz",      ".tgz", ".exe",  ".msi",  ".dmg",
    ".pkg", ".deb",  ".rpm",  ".apk",  ".mp4", ".mkv",  ".avi",     ".mov", ".wmv",  ".flv",  ".webm",
    ".m4v", ".ts",   ".mp3",  ".flac", ".wav", ".aac",  ".ogg",     ".m4a", ".wma",  ".opus", ".pdf",
    ".doc", ".docx", ".xls",  ".xlsx", ".ppt", ".pptx", ".epub",    ".jpg", ".jpeg", ".png",  ".gif",
    ".bmp", ".webp", ".tiff", ".iso",  ".img", ".bin",  ".torrent",
};

// The pieces of a URL text the classification reads. Written out by hand rather than taken from
// QUrl, whose lenient parsing and normalisation would change what counts as the authority or path.
struct UrlParts {
    QString authority; // as written, empty when there is none
    QString path;      // without the ";" parameters of its last segment, not percent-decoded
    QString query;
};

// Tabs and line breaks removed, leading control characters and spaces dropped, authority only
// after "//"; nothing when the text cannot be parsed (an unbalanced "[" or "]").
std::optional<UrlParts> split_url(const QString& url);
// The extension of a path's last segment, with its dot and as written; empty when it has none
// (a name whose only dots lead it is hidden, not extended).
QString path_extension(const QString& path);

// Pure, thread-safe classification of incoming URLs.
bool is_video_url(const QString& url);
bool is_clipboard_worthy(const QString& url);
QString clean_video_url(const QString& url);
