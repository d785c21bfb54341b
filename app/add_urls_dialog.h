#pragma once
#include <QInputDialog>
#include <QKeySequence>
#include <QList>
#include <QStringList>
#include <functional>

// The Add dialog: one address a line, so a pasted list adds each. OK is taken only when every line
// is an http or https address; otherwise the first other line is handed to `refused` (which tells
// the user) and the dialog stays open with the text as it is.
class AddUrlsDialog : public QInputDialog {
    Q_OBJECT
public:
    AddUrlsDialog(QWidget* parent, std::function<void(const QString& refused)> refused);

    // The addresses in the text, trimmed, empty lines left out.
    QStringList urls() const;
    static QStringList split_urls(const QString& text);
    // An address the transfer can fetch: http or https, with a host.
    static bool is_http_url(const QString& text);

    void done(int result) override;

    // The keys that add the links, wherever the focus is: Ctrl+Enter (either Enter key).
    inline static const QList<QKeySequence> SUBMIT_KEYS{QKeySequence(Qt::CTRL | Qt::Key_Return),
                                                        QKeySequence(Qt::CTRL | Qt::Key_Enter)};

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    static bool is_submit_key(const QKeyEvent* event);

    std::function<void(const QString&)> _refused;
};
