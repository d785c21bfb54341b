#include "app/login_dialog.h"

#include "translations/translations.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

LoginDialog::LoginDialog(const QString& host, const QString& user, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("login_dialog"));
    setWindowTitle(_t(QStringLiteral("dlg_login_title")));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(_t(QStringLiteral("dlg_login_text"), {{QStringLiteral("host"), host}}), this);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* form = new QFormLayout();
    const auto field = [&](const char* key, const char* name, QLineEdit* edit) {
        auto* label = new QLabel(_t(QString::fromLatin1(key)), this);
        label->setBuddy(edit);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setAccessibleName(label->text().remove(QLatin1Char(':')).remove(QChar(0xff1a)).trimmed());
        form->addRow(label, edit);
        return edit;
    };
    user_edit = field("settings_proxy_user", "login_user_edit", new QLineEdit(user, this));
    password_edit = field("settings_proxy_password", "login_password_edit", new QLineEdit(this));
    password_edit->setEchoMode(QLineEdit::Password);
    layout->addLayout(form);
    remember_check = new QCheckBox(_t(QStringLiteral("dlg_login_remember")), this);
    remember_check->setObjectName(QStringLiteral("login_remember_check"));
    layout->addWidget(remember_check);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // A name already tried: the password is what was wrong.
    (user.isEmpty() ? user_edit : password_edit)->setFocus();
}
