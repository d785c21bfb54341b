/*
 * Turns a ConnectionChoice into form fields and back. set_choice() fills the widgets; choice() and
 * password() read them, the password apart from the rest. The constructor fills the form with a
 * default choice before it connects anything. Afterwards the _filling flag keeps set_choice() from
 * emitting changed(), while the mode entry decides which of the other fields are enabled.
 */
#include "prefs/proxy_editor.h"

#include "translations/translations.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

namespace {

// Each entry is the item data that choice() returns as the type and also the ending of its
// translation key: "http" is shown with the text of proxy_type_http.
const char* const TYPES[] = {"http", "https", "socks5h"};

// A field with its label: the label names it for screen readers and moves the focus to it.
template <class W> W* field(QFormLayout* form, const char* label_key, const char* name, W* widget) {
    auto* label = new QLabel(_t(QString::fromLatin1(label_key)), form->parentWidget());
    label->setBuddy(widget);
    widget->setObjectName(QString::fromLatin1(name));
    // Takes out the ASCII colon and the full-width one (U+FF1A) wherever they stand, not only at
    // the end, to leave the bare name.
    widget->setAccessibleName(label->text().remove(QLatin1Char(':')).remove(QChar(0xff1a)).trimmed());
    form->addRow(label, widget);
    return widget;
}

} // namespace

ProxyEditor::ProxyEditor(bool for_download, QWidget* parent) : QWidget(parent), _for_download(for_download) {
    setObjectName(QStringLiteral("proxy_editor"));
    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 4, 0, 4);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    mode_combo = field(form, "settings_proxy_mode", "proxy_mode_combo", new QComboBox(this));
    // This entry shifts the others by one: None is at index 1 here and at 0 without it. So the
    // mode is looked up by item data, never by index.
    if (for_download)
        mode_combo->addItem(_t(QStringLiteral("proxy_mode_settings")), int(ConnectionChoice::Mode::Settings));
    mode_combo->addItem(_t(QStringLiteral("proxy_mode_none")), int(ConnectionChoice::Mode::None));
    mode_combo->addItem(_t(QStringLiteral("proxy_mode_system")), int(ConnectionChoice::Mode::System));
    mode_combo->addItem(_t(QStringLiteral("proxy_mode_manual")), int(ConnectionChoice::Mode::Manual));

    type_combo = field(form, "settings_proxy_type", "proxy_type_combo", new QComboBox(this));
    for (const char* type : TYPES)
        type_combo->addItem(_t(QStringLiteral("proxy_type_") + QLatin1String(type)),
                            QString::fromLatin1(type));

    host_edit = field(form, "settings_proxy_host", "proxy_host_edit", new QLineEdit(this));
    host_edit->setPlaceholderText(QStringLiteral("proxy.example.com"));
    port_spin = field(form, "settings_proxy_port", "proxy_port_spin", new QSpinBox(this));
    // setValue() clamps to this range, so a choice with port 0 shows, and reads back, as 1.
    port_spin->setRange(1, 65535);
    user_edit = field(form, "settings_proxy_user", "proxy_user_edit", new QLineEdit(this));
    password_edit = field(form, "settings_proxy_password", "proxy_password_edit", new QLineEdit(this));
    password_edit->setEchoMode(QLineEdit::Password);
    bypass_edit = field(form, "settings_proxy_bypass", "proxy_bypass_edit", new QLineEdit(this));
    bypass_edit->setPlaceholderText(_t(QStringLiteral("settings_hint_proxy_bypass")));
    bypass_edit->setToolTip(bypass_edit->placeholderText());

    notice_label = new QLabel(this);
    notice_label->setObjectName(QStringLiteral("proxy_notice_label"));
    notice_label->setWordWrap(true);
    notice_label->hide();
    form->addRow(notice_label);

    set_choice(ConnectionChoice{}, {});
    const auto edited = [this] {
        if (!_filling)
            emit changed();
    };
    // The fields follow the mode even while set_choice() fills the form; only the signal is held
    // back then.
    connect(mode_combo, &QComboBox::currentIndexChanged, this, [this, edited] {
        _enable_manual_fields();
        edited();
    });
    connect(type_combo, &QComboBox::currentIndexChanged, this, edited);
    connect(port_spin, &QSpinBox::valueChanged, this, edited);
    for (QLineEdit* edit : {host_edit, user_edit, password_edit, bypass_edit})
        connect(edit, &QLineEdit::editingFinished, this, [edit, edited] {
            // editingFinished also comes when a field merely loses the focus. isModified() is true
            // only after typing since the last setText(), and clearing it makes Return followed by
            // leaving the field count as one edit.
            if (edit->isModified()) {
                edit->setModified(false);
                edited();
            }
        });
}

void ProxyEditor::set_choice(const ConnectionChoice& c, const QString& password) {
    _filling = true;
    ConnectionChoice::Mode mode = c.mode;
    // Without for_download there is no Settings entry to select, so the system's proxy is shown
    // instead.
    if (!_for_download && mode == ConnectionChoice::Mode::Settings)
        mode = ConnectionChoice::Mode::System;
    // findData() gives -1 for a value without an entry; max() then selects the first entry instead
    // of leaving the box empty.
    mode_combo->setCurrentIndex(std::max(0, mode_combo->findData(int(mode))));
    type_combo->setCurrentIndex(std::max(0, type_combo->findData(c.type)));
    host_edit->setText(c.host);
    port_spin->setValue(c.port);
    user_edit->setText(c.user);
    password_edit->setText(password);
    bypass_edit->setText(c.bypass);
    // Called directly because the mode's signal does not come when the index stays the same, nor
    // before the constructor has connected it.
    _enable_manual_fields();
    _filling = false;
}

// Reads the manual fields whatever the mode, so a typed host is not lost on a switch to another
// mode.
ConnectionChoice ProxyEditor::choice() const {
    ConnectionChoice c;
    c.mode = ConnectionChoice::Mode(mode_combo->currentData().toInt());
    c.type = type_combo->currentData().toString();
    c.host = host_edit->text().trimmed();
    c.port = port_spin->value();
    c.user = user_edit->text().trimmed();
    c.bypass = bypass_edit->text().trimmed();
    return c;
}

// Not trimmed, unlike the texts in choice(): a space may belong to the password.
QString ProxyEditor::password() const {
    return password_edit->text();
}

void ProxyEditor::set_notice(const QString& text) {
    notice_label->setText(text);
    notice_label->setVisible(!text.isEmpty());
}

void ProxyEditor::_enable_manual_fields() {
    const bool manual =
        ConnectionChoice::Mode(mode_combo->currentData().toInt()) == ConnectionChoice::Mode::Manual;
    for (QWidget* w : std::initializer_list<QWidget*>{type_combo, host_edit, port_spin, user_edit,
                                                      password_edit, bypass_edit})
        w->setEnabled(manual);
}
