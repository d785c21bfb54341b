#include "video/video_format_dialog.h"

#include "translations/translations.h"
#include "video/video_download_thread.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {
// Small secondary lines; their colour comes from the theme, which keeps them readable on its
// background (a fixed grey was faint on the light one and lost on the dark one).
const QString NOTE_STYLE = QStringLiteral("font-size: 10px;");

void make_secondary(QLabel* label) {
    label->setStyleSheet(NOTE_STYLE);
    label->setProperty("secondary", true);
    label->setWordWrap(true);
}

// A format's label in the current language; a format without a catalogue entry keeps its own.
QString shown_label(const FormatChoice& option) {
    // For the id "720p" the key is "video_format_720p"; getting the key itself back is taken to
    // mean that there is no entry.
    const QString key = QStringLiteral("video_format_") + option.id;
    const QString text = _t(key);
    return text == key ? option.label : text;
}
} // namespace

QString VideoFormatDialog::shortened_url(const QString& url) {
    // Counted in characters, not UTF-16 units, so a cut never splits a surrogate pair.
    const QList<uint> chars = url.toUcs4();
    if (chars.size() <= 60)
        return url;
    // 57 characters and three dots make 60, the same limit as for a URL shown whole.
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), 57) +
           QStringLiteral("...");
}

VideoFormatDialog::VideoFormatDialog(const QString& url, QWidget* parent) : QDialog(parent) {
    setWindowTitle(_t("video_title"));
    setMinimumWidth(340);
    setModal(true);

    auto* layout = new QVBoxLayout(this);

    auto* url_label = new QLabel(shortened_url(url), this);
    url_label->setObjectName(QStringLiteral("url_label"));
    url_label->setTextFormat(Qt::PlainText);
    make_secondary(url_label);
    layout->addWidget(url_label);

    auto* video_box = new QGroupBox(_t("video_group_video"), this);
    auto* video_layout = new QVBoxLayout(video_box);
    auto* audio_box = new QGroupBox(_t("video_group_audio"), this);
    auto* audio_layout = new QVBoxLayout(audio_box);

    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    const auto& options = VideoDownloadThread::FORMAT_OPTIONS;
    for (int i = 0; i < int(options.size()); ++i) {
        const FormatChoice& option = options[size_t(i)];
        const bool audio = option.id == QLatin1String("m4a") || option.id == QLatin1String("mp3");
        auto* button = new QRadioButton(shown_label(option), audio ? audio_box : video_box);
        button->setObjectName(option.id);
        group_->addButton(button, i);
        (audio ? audio_layout : video_layout)->addWidget(button);
    }
    if (auto* first = group_->button(0))
        first->setChecked(true);
    layout->addWidget(video_box);
    layout->addWidget(audio_box);

    auto* note = new QLabel(_t("video_note"), this);
    note->setObjectName(QStringLiteral("note_label"));
    make_secondary(note);
    layout->addWidget(note);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* download = new QPushButton(_t("video_download"), this);
    download->setObjectName(QStringLiteral("download_button"));
    download->setDefault(true);
    download->setAutoDefault(true);
    auto* cancel = new QPushButton(_t("btn_cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel_button"));
    // The icons of the program's family, which the window's prompts put on the buttons.
    download->setProperty("icon_name", QStringLiteral("downloads"));
    cancel->setProperty("icon_name", QStringLiteral("reject"));
    cancel->setAutoDefault(false);
    buttons->addWidget(download);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connect(download, &QPushButton::clicked, this, &VideoFormatDialog::_confirm);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void VideoFormatDialog::_confirm() {
    const int id = group_->checkedId();
    // checkedId is -1 when no button is checked; the dialog is then accepted with chosen still
    // empty.
    if (id >= 0 && id < int(VideoDownloadThread::FORMAT_OPTIONS.size()))
        chosen = VideoDownloadThread::FORMAT_OPTIONS[size_t(id)];
    accept();
}
