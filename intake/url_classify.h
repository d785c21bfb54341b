#pragma once
#include <QString>

// Pure, thread-safe classification of incoming URLs.
bool is_video_url(const QString& url);
bool is_clipboard_worthy(const QString& url);
QString clean_video_url(const QString& url);
