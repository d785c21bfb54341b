#include "intake/download_prompt_bubble.h"

#include "intake/url_classify.h"
#include "translations/translations.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <array>

namespace {

// The authority as written, minus any password in its user information: the card is on screen
// for anyone to read.
QString shown_authority(const QString& authority) {
    const int at = authority.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return authority;
    const int colon = authority.left(at).indexOf(QLatin1Char(':'));
    if (colon < 0)
        return authority;
    return authority.left(colon) + authority.mid(at);
}

QString last_segment(const QString& path) {
    const int cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

struct KindRow {
    const char* kind;
    const char* glyph; // UTF-8
    const char* accent;
    std::array<const char*, 6> extensions;
};

// First matching row wins; "other" catches everything else. Each accent carries white text and
// is readable itself on its faint tint (4.5:1 or more).
constexpr std::array<KindRow, 4> PROMPT_KINDS{{
    {"video", "▶", "#c62828", {".mp4", ".mkv", ".avi", ".mov", ".webm", nullptr}},
    {"audio", "♪", "#8e24aa", {".mp3", ".flac", ".wav", ".aac", ".ogg", ".m4a"}},
    {"archive", "⊞", "#bf360c", {".zip", ".rar", ".7z", ".tar", ".gz", nullptr}},
    {"document", "📄", "#1565c0", {".pdf", ".doc", ".docx", ".xls", ".xlsx", nullptr}},
}};
constexpr KindRow OTHER_KIND{"other", "⬇", "#1760c4", {}};

PromptKind to_kind(const KindRow& row) {
    return {QString::fromLatin1(row.kind), QString::fromUtf8(row.glyph),
            QColor(QString::fromLatin1(row.accent))};
}

QString rgba(const QColor& c, int alpha) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}

// The accent strip across the card's top, its top corners following the card's 12 px rounding
// (a style sheet cannot round a 4 px high box by 12 px).
class HeaderStrip : public QWidget {
public:
    HeaderStrip(const QColor& accent, QWidget* parent) : QWidget(parent), accent(accent) {
        setFixedHeight(4);
        setObjectName(QStringLiteral("header"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(0, 0, width(), height() + 2 * 12), 12, 12);
        painter.setClipRect(rect());
        painter.fillPath(rounded, accent);
    }

private:
    QColor accent;
};

QLabel* plain_label(const QString& text, const QString& style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    return label;
}

} // namespace

PromptKind prompt_kind(const QString& url) {
    const QString ext = path_extension(split_url(url).value_or(UrlParts{}).path).toLower();
    if (is_video_url(url))
        return to_kind(PROMPT_KINDS[0]);
    for (const KindRow& row : PROMPT_KINDS)
        for (const char* e : row.extensions)
            if (e && ext == QLatin1String(e))
                return to_kind(row);
    return to_kind(OTHER_KIND);
}

QString prompt_file_name(const QString& url) {
    const UrlParts parts = split_url(url).value_or(UrlParts{});
    const QString name = last_segment(parts.path);
    return name.isEmpty() ? shown_authority(parts.authority) : name;
}

QString prompt_host(const QString& url) {
    return shown_authority(split_url(url).value_or(UrlParts{}).authority);
}

QString prompt_name_line(const QString& file_name) {
    // Counted in characters, not UTF-16 units, so a cut never splits a surrogate pair.
    const QList<uint> chars = file_name.toUcs4();
    if (chars.size() <= PROMPT_NAME_LIMIT)
        return file_name;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), PROMPT_NAME_LIMIT) +
           QStringLiteral("…");
}

DownloadPromptBubble::DownloadPromptBubble(const QString& url_text, int tick_ms)
    : QDialog(nullptr), url(url_text) {
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);

    const PromptKind kind = prompt_kind(url);
    const QString accent = kind.accent.name();
    const QString host = prompt_host(url);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 12);

    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("card"));
    card->setStyleSheet(QStringLiteral(
        "QFrame#card { background: #ffffff; border-radius: 12px; border: 1px solid #e0e0e0; }"));
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 60));
    card->setGraphicsEffect(shadow);
    outer->addWidget(card);

    auto* card_layout = new QVBoxLayout(card);
    card_layout->setContentsMargins(0, 0, 0, 0);
    card_layout->setSpacing(0);

    card_layout->addWidget(new HeaderStrip(kind.accent, card));

    auto* body = new QVBoxLayout();
    body->setContentsMargins(16, 12, 16, 14);
    body->setSpacing(8);
    card_layout->addLayout(body);

    auto* title_row = new QHBoxLayout();
    title_row->setSpacing(8);
    auto* chip = plain_label(kind.glyph,
                             QStringLiteral("background: %1; color: %2; border-radius: 8px; font-size: 16px;")
                                 .arg(rgba(kind.accent, 24), accent),
                             card);
    chip->setFixedSize(32, 32);
    chip->setAlignment(Qt::AlignCenter);
    title_row->addWidget(chip);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(1);
    texts->addWidget(plain_label(QStringLiteral("Quillary QLR"),
                                 QStringLiteral("font-size: 10px; font-weight: 600; color: %1;").arg(accent),
                                 card));
    texts->addWidget(plain_label(_t("clipboard_detected"),
                                 QStringLiteral("font-weight: 700; font-size: 12px; color: #212121;"), card));
    texts->addWidget(plain_label(prompt_name_line(prompt_file_name(url)),
                                 QStringLiteral("font-size: 11px; color: #555;"), card));
    title_row->addLayout(texts);
    title_row->addStretch();
    body->addLayout(title_row);

    if (!host.isEmpty())
        body->addWidget(plain_label(host, QStringLiteral("font-size: 10px; color: #666;"), card));

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    _dl_btn = new QPushButton(_t("clipboard_download"), card);
    _dl_btn->setFixedHeight(32);
    _dl_btn->setFocusPolicy(Qt::NoFocus);
    _dl_btn->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: #fff; border: none; border-radius: "
                       "6px; font-size: 12px; font-weight: 600; padding: 0px 16px; }"
                       "QPushButton:hover { background: %2; }")
            .arg(accent, rgba(kind.accent, 221)));
    _ignore_btn = new QPushButton(_t("clipboard_ignore"), card);
    _ignore_btn->setFixedHeight(32);
    _ignore_btn->setFocusPolicy(Qt::NoFocus);
    _ignore_btn->setStyleSheet(QStringLiteral(
        "QPushButton { background: #f5f5f5; color: #555; border: 1px solid #e0e0e0; border-radius: "
        "6px; font-size: 12px; padding: 0px 16px; }"
        "QPushButton:hover { background: #eeeeee; }"));
    buttons->addWidget(_dl_btn);
    buttons->addWidget(_ignore_btn);
    body->addLayout(buttons);

    _progress = new QProgressBar(card);
    _progress->setRange(0, _AUTO_DISMISS);
    _progress->setValue(_AUTO_DISMISS);
    _progress->setFixedHeight(3);
    _progress->setTextVisible(false);
    _progress->setStyleSheet(
        QStringLiteral("QProgressBar { background: #f0f0f0; border: none; border-radius: 2px; }"
                       "QProgressBar::chunk { background: %1; border-radius: 2px; }")
            .arg(accent));
    body->addWidget(_progress);

    connect(_dl_btn, &QPushButton::clicked, this, &DownloadPromptBubble::_on_download);
    connect(_ignore_btn, &QPushButton::clicked, this, &QDialog::reject);

    setFixedWidth(WIDTH);
    _place();

    _timer = new QTimer(this);
    _timer->setInterval(tick_ms);
    connect(_timer, &QTimer::timeout, this, &DownloadPromptBubble::_tick);
    _timer->start();
}

void DownloadPromptBubble::_place() {
    adjustSize();
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return; // no screen to measure: the window system places the card
    const QRect area = screen->availableGeometry();
    if (!area.isValid())
        return;
    // right() and bottom() are the area's last pixel column and row.
    move(area.right() - width() - 20, area.bottom() - height() - 52);
}

void DownloadPromptBubble::_tick() {
    --_countdown;
    _progress->setValue(std::max(_countdown, 0));
    if (_countdown <= 0)
        reject();
}

void DownloadPromptBubble::_on_download() {
    _timer->stop();
    // The handler runs now, before the card closes; a video URL's format choice keeps it open.
    emit download_requested(url);
    accept();
}

void DownloadPromptBubble::done(int result) {
    _timer->stop();
    QDialog::done(result);
}
