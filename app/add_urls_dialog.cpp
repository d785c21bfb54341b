#include "app/add_urls_dialog.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>

AddUrlsDialog::AddUrlsDialog(QWidget* parent, std::function<void(const QString&)> refused)
    : QInputDialog(parent), _refused(std::move(refused)) {
    setInputMode(QInputDialog::TextInput);
    setOption(QInputDialog::UsePlainTextEditForTextInput);
    // Enter starts a new line (one address a line), Tab moves on to the buttons, and Ctrl+Enter
    // adds what is there from anywhere in the dialog.
    if (auto* edit = findChild<QPlainTextEdit*>()) {
        edit->setTabChangesFocus(true);
        edit->installEventFilter(this); // it would take Ctrl+Enter as a new line
    }
}

bool AddUrlsDialog::is_submit_key(const QKeyEvent* event) {
    const QKeySequence pressed(event->keyCombination());
    for (const QKeySequence& keys : SUBMIT_KEYS)
        if (pressed == keys)
            return true;
    return false;
}

bool AddUrlsDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && is_submit_key(static_cast<QKeyEvent*>(event))) {
        accept();
        return true;
    }
    return QInputDialog::eventFilter(watched, event);
}

void AddUrlsDialog::keyPressEvent(QKeyEvent* event) {
    // From a button too, where QDialog takes only a plain Enter.
    if (is_submit_key(event)) {
        accept();
        return;
    }
    QInputDialog::keyPressEvent(event);
}

void AddUrlsDialog::showEvent(QShowEvent* event) {
    QInputDialog::showEvent(event);
    // The buttons exist once the dialog is laid out: OK names its key.
    if (auto* box = findChild<QDialogButtonBox*>())
        if (QPushButton* ok = box->button(QDialogButtonBox::Ok))
            ok->setToolTip(SUBMIT_KEYS.front().toString(QKeySequence::NativeText));
}

QStringList AddUrlsDialog::split_urls(const QString& text) {
    QStringList urls;
    for (const QString& line : text.split(QRegularExpression(QStringLiteral("[\r\n]+"))))
        if (const QString url = line.trimmed(); !url.isEmpty())
            urls << url;
    return urls;
}

QStringList AddUrlsDialog::urls() const {
    return split_urls(textValue());
}

bool AddUrlsDialog::is_http_url(const QString& text) {
    const QUrl url(text.trimmed());
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

void AddUrlsDialog::done(int result) {
    if (result == QDialog::Accepted) {
        for (const QString& url : urls()) {
            if (!is_http_url(url)) {
                if (_refused)
                    _refused(url);
                return; // stays open: nothing typed is lost
            }
        }
    }
    QInputDialog::done(result);
}
