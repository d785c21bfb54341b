#pragma once
#include "video/format_options.h"

#include <QDialog>

class QButtonGroup;
class QLabel;

// The modal format choice for one video URL; built when opened, discarded when closed.
class VideoFormatDialog : public QDialog {
    Q_OBJECT
public:
    explicit VideoFormatDialog(const QString& url, QWidget* parent = nullptr);

    // The choice made with "Download"; empty after Cancel, Escape or the close button.
    FormatChoice chosen;

    // The URL as the dialog shows it: whole up to 60 characters, else 57 and "...".
    static QString shortened_url(const QString& url);

    QButtonGroup* button_group() const { return group_; }

private:
    void _confirm();

    QButtonGroup* group_ = nullptr;
};
