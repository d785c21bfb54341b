#pragma once
#include <QColor>
#include <QDialog>
#include <QString>

class QProgressBar;
class QPushButton;
class QTimer;

// What a prompt card shows for a URL: its kind with the kind's glyph and accent colour, the file
// name and the host. Pure functions, so the card's texts can be checked without a window.
struct PromptKind {
    QString kind; // "video", "audio", "archive", "document" or "other"
    QString glyph;
    QColor accent;
};
PromptKind prompt_kind(const QString& url);
// The last segment of the URL's path, as written; the authority (as prompt_host shows it) when
// that segment is empty.
QString prompt_file_name(const QString& url);
// The authority as written, user name and port included, or empty; a password in it is left out.
QString prompt_host(const QString& url);
// At most PROMPT_NAME_LIMIT characters, with "…" after a cut.
inline constexpr int PROMPT_NAME_LIMIT = 42;
QString prompt_name_line(const QString& file_name);

// The card in the screen's corner offering a copied URL for download; closes itself after
// _AUTO_DISMISS seconds.
class DownloadPromptBubble : public QDialog {
    Q_OBJECT
public:
    static constexpr int _AUTO_DISMISS = 15;
    static constexpr int WIDTH = 320;

    explicit DownloadPromptBubble(const QString& url, int tick_ms = 1000);

    const QString url;
    int _countdown = _AUTO_DISMISS;
    QProgressBar* _progress = nullptr;
    QPushButton* _dl_btn = nullptr;
    QPushButton* _ignore_btn = nullptr;
    QTimer* _timer = nullptr;

    // One countdown step; run by _timer.
    void _tick();
    void _on_download();

    void done(int result) override;

signals:
    void download_requested(const QString& url);

private:
    void _place();
};
