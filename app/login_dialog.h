#pragma once
#include <QDialog>

class QCheckBox;
class QLineEdit;

// The small box a server's 401 opens: user name, password and "remember for this site".
class LoginDialog : public QDialog {
    Q_OBJECT
public:
    LoginDialog(const QString& host, const QString& user, QWidget* parent = nullptr);

    QLineEdit* user_edit = nullptr;
    QLineEdit* password_edit = nullptr;
    QCheckBox* remember_check = nullptr;
};
