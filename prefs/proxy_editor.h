#pragma once
#include "prefs/connection_choice.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

// The fields of a connection choice: no proxy, the system's, or a manual one (type, host, port,
// user name, password, hosts reached directly); for one download also "as in the Network page".
// The manual fields are enabled only for a manual proxy. Emits changed() once per edit the user
// finishes; the caller stores choice() and password().
class ProxyEditor : public QWidget {
    Q_OBJECT
public:
    // `for_download`: the first entry is "as in Settings" (Mode::Settings).
    explicit ProxyEditor(bool for_download, QWidget* parent = nullptr);

    void set_choice(const ConnectionChoice& choice, const QString& password);
    ConnectionChoice choice() const;
    QString password() const;
    // A line under the fields, e.g. that no credential store keeps the password; empty hides it.
    void set_notice(const QString& text);

    QComboBox* mode_combo = nullptr;
    QComboBox* type_combo = nullptr;
    QLineEdit* host_edit = nullptr;
    QSpinBox* port_spin = nullptr;
    QLineEdit* user_edit = nullptr;
    QLineEdit* password_edit = nullptr;
    QLineEdit* bypass_edit = nullptr;
    QLabel* notice_label = nullptr;

signals:
    void changed();

private:
    void _enable_manual_fields();
    bool _for_download;
    bool _filling = false;
};
