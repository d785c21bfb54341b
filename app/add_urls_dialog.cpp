#include "app/add_urls_dialog.h"

#include <QRegularExpression>
#include <QUrl>

AddUrlsDialog::AddUrlsDialog(QWidget* parent, std::function<void(const QString&)> refused)
    : QInputDialog(parent), _refused(std::move(refused)) {
    setInputMode(QInputDialog::TextInput);
    setOption(QInputDialog::UsePlainTextEditForTextInput);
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
