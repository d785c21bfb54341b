#include "prefs/settings_dialog.h"

#include "prefs/proxy_editor.h"

#include "prefs/app_paths.h"
#include "prefs/setting_keys.h"
#include "theme/icons.h"
#include "translations/translations.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Inline colours of the dialog's own parts; LIGHT is the reference look, DARK the same roles for
// the dark theme, whose dialog background would swallow the light look's near-black texts.
struct DialogPalette {
    const char* nav_bg;
    const char* nav_border;
    const char* nav_text;
    const char* nav_sel_bg;
    const char* nav_sel_text;
    const char* nav_hover;
    const char* title;
    const char* section;
    const char* line;
    const char* label;
    const char* hint;
    const char* path_text;
    const char* path_bg;
    const char* path_border;
    const char* focus_ring; // around the folder button while it has the focus
};

// Every text colour reads at 4.5:1 or more on the background behind it.
constexpr DialogPalette LIGHT_PALETTE{"#f5f6f8", "#e0e0e0", "#555",    "#e3eeff", "#1a5fb4",
                                      "#ececec", "#212121", "#5f6670", "#e0e0e0", "#212121",
                                      "#5f6670", "#555",    "#f5f5f5", "#ddd",    "#0b2e6b"};
constexpr DialogPalette DARK_PALETTE{"#1b1d21", "#33363c", "#a9aeb7", "#243352", "#8ab4f8",
                                     "#26292e", "#e8eaed", "#80868f", "#33363c", "#e3e5e8",
                                     "#80868f", "#c4c8ce", "#24272b", "#3d4148"};

QString nav_style(const DialogPalette& p) {
    return QStringLiteral(
               "QListWidget { background: %1; border: none; border-right: 1px solid %2; outline: 0;"
               " padding: 10px 0px; font-size: 13px; }"
               "QListWidget::item { padding: 11px 18px; border-left: 3px solid transparent; color: %3; }"
               "QListWidget::item:selected { background: %4; color: %5; border-left: 3px solid %5;"
               " font-weight: 600; }"
               "QListWidget::item:hover:!selected { background: %6; }"
               "QListWidget:focus { border-right: 2px solid %7; }")
        .arg(p.nav_bg, p.nav_border, p.nav_text, p.nav_sel_bg, p.nav_sel_text, p.nav_hover, p.nav_sel_text);
}

QString browse_style(const DialogPalette& p) {
    return QStringLiteral("QPushButton { background: #1976d2; color: #fff; border: none; border-radius: 5px;"
                          " font-size: 12px; padding: 0px 12px; }"
                          "QPushButton:hover { background: #1565c0; }"
                          "QPushButton:focus { border: 2px solid %1; }")
        .arg(p.focus_ring);
}

} // namespace

SettingsDialog::SettingsDialog(Settings& settings_map, QWidget* parent, BrowserIntegration browsers,
                               SecretStore* secrets)
    : QDialog(parent), settings(settings_map), _browsers(std::move(browsers)), _secrets(secrets) {
    _keep_translated([this] { setWindowTitle(_t("settings_title")); });
    setFixedSize(640, 440);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    _nav = new QListWidget(this);
    _nav->setObjectName(QStringLiteral("pages"));
    _nav->setFixedWidth(175);
    _nav->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Reached with Tab like every control; the arrow keys then move between the pages.
    _nav->setFocusPolicy(Qt::StrongFocus);
    // Drawn icons, not font symbols, which a font may lack; they follow the theme in _apply_own_styles.
    _nav->setIconSize(QSize(18, 18));
    _nav->addItem(QString());
    _nav->addItem(QString());
    _nav->addItem(QString());
    _keep_translated([this] {
        _nav->item(0)->setText(_t("settings_tab_general"));
        _nav->item(1)->setText(_t("settings_tab_downloads"));
        _nav->item(2)->setText(_t("settings_tab_network"));
        _nav->setAccessibleName(_t("settings_title"));
    });
    outer->addWidget(_nav);

    _stack = new QStackedWidget(this);
    outer->addWidget(_stack, 1);

    _build_general_page();
    _build_downloads_page();
    _build_network_page();
    _apply_own_styles();

    _nav->setCurrentRow(0);
    _stack->setCurrentIndex(0);
    connect(_nav, &QListWidget::currentRowChanged, _stack, &QStackedWidget::setCurrentIndex);

    _connect_controls();
    _fit_nav_width();
    _fit_height();
}

void SettingsDialog::_keep_translated(std::function<void()> apply) {
    apply();
    _retranslators.push_back(std::move(apply));
}

void SettingsDialog::retranslate() {
    // Every text anew in the language now chosen; nothing is rebuilt, so focus and values stay.
    const QSignalBlocker quiet(theme_combo); // the theme's entries change text, not meaning
    for (const std::function<void()>& apply : _retranslators)
        apply();
    if (browser_state_label)
        _show_browser_state();
    _fit_nav_width();
    _fit_height();
}

void SettingsDialog::_fit_height() {
    // 440 px high, or taller where a language's texts need more room than that.
    ensurePolished();
    int needed = 0;
    for (int i = 0; i < _stack->count(); ++i)
        needed = std::max(needed, _stack->widget(i)->sizeHint().height());
    setFixedSize(640, std::max(440, needed));
}

void SettingsDialog::_fit_nav_width() {
    // 175 px holds the page names of most languages; a longer one (Téléchargements) widens the list
    // rather than gaining a scroll bar. Measured as the selected entry draws it: 13 px, weight 600.
    QFont font = _nav->font();
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    const QFontMetrics metrics(font);
    int widest = 0;
    for (int i = 0; i < _nav->count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(_nav->item(i)->text()));
    // left border 3, padding 18 + 18, the icon and its gap, the list's frame and a little slack
    const int needed = 3 + 18 + _nav->iconSize().width() + 8 + widest + 18 + 8;
    _nav->setFixedWidth(std::max(175, needed));
}

QVBoxLayout* SettingsDialog::_new_page(const char* title_key) {
    auto* page = new QWidget(_stack);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(28, 18, 28, 18);
    layout->setSpacing(2);
    auto* title_label = new QLabel(page);
    _keep_translated([title_label, title_key] { title_label->setText(_t(title_key)); });
    _titles << title_label;
    layout->addWidget(title_label);
    _stack->addWidget(page);
    return layout;
}

QWidget* SettingsDialog::_section_header(const char* key) {
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 14, 0, 4);
    layout->setSpacing(4);
    auto* label = new QLabel(box);
    // QString::toUpper is Unicode upper-casing, independent of the locale.
    _keep_translated([label, key] { label->setText(_t(key).toUpper()); });
    auto* line = new QFrame(box);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    layout->addWidget(label);
    layout->addWidget(line);
    _section_labels << label;
    _lines << line;
    return box;
}

QString SettingsDialog::accessible_name_of(const QString& label) {
    // A label's text without its closing colon, in any language's form of it.
    QString name = label.trimmed();
    for (const QString& colon : {QStringLiteral("\u00a0:"), QStringLiteral(":"), QStringLiteral("\uff1a")})
        if (name.endsWith(colon)) {
            name.chop(colon.size());
            break;
        }
    return name.trimmed();
}

QWidget* SettingsDialog::_row(const char* label_key, QWidget* control, const char* hint_key) {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(12);
    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    auto* label = new QLabel(row);
    _row_labels << label;
    column->addWidget(label);
    QLabel* hint_label = nullptr;
    if (hint_key) {
        hint_label = new QLabel(row);
        _hints << hint_label;
        column->addWidget(hint_label);
    }
    layout->addLayout(column);
    layout->addStretch();
    layout->addWidget(control);
    // A control that stands alone is named by its label (and described by its hint) for assistive
    // tools; a row of buttons is named by the buttons' own texts.
    const bool single = qobject_cast<QAbstractButton*>(control) || !control->findChild<QAbstractButton*>();
    if (single)
        label->setBuddy(control);
    _keep_translated([=] {
        label->setText(_t(label_key));
        if (hint_label && *hint_key)
            hint_label->setText(_t(hint_key));
        if (single) {
            control->setAccessibleName(accessible_name_of(label->text()));
            control->setAccessibleDescription(hint_label ? hint_label->text() : QString());
        }
    });
    return row;
}

void SettingsDialog::_build_general_page() {
    QVBoxLayout* page = _new_page("settings_tab_general");

    page->addWidget(_section_header("settings_section_appearance"));
    theme_combo = new QComboBox(this);
    theme_combo->setObjectName(QStringLiteral("theme"));
    theme_combo->setFixedWidth(140);
    theme_combo->addItem(QString());
    theme_combo->addItem(QString());
    _keep_translated([this] {
        theme_combo->setItemText(0, _t("theme_light"));
        theme_combo->setItemText(1, _t("theme_dark"));
    });
    theme_combo->setCurrentIndex(setting(settings, setting_keys::THEME) == QLatin1String("dark") ? 1 : 0);
    page->addWidget(_row("settings_theme", theme_combo));

    lang_combo = new QComboBox(this);
    lang_combo->setObjectName(QStringLiteral("language"));
    lang_combo->setFixedWidth(140);
    for (const LanguageName& language : LANGUAGE_NAMES)
        lang_combo->addItem(QString::fromUtf8(language.name), QString::fromLatin1(language.code));
    const QString wanted =
        settings.contains(setting_keys::LANGUAGE.key)
            ? setting(settings, setting_keys::LANGUAGE)
            : detect_language(executable_dir(), QDir(app_data_path()).filePath("settings.json"));
    const int found = lang_combo->findData(wanted);
    lang_combo->setCurrentIndex(found >= 0 ? found : 0);
    // The language applies at once: no hint about a restart.
    page->addWidget(_row("settings_language", lang_combo));

    page->addWidget(_section_header("settings_section_folder"));
    auto* folder_label = new QLabel(this);
    _keep_translated([folder_label] { folder_label->setText(_t("settings_folder")); });
    page->addWidget(folder_label);
    auto* folder_row = new QWidget(this);
    auto* folder_layout = new QHBoxLayout(folder_row);
    folder_layout->setContentsMargins(0, 4, 0, 4);
    folder_layout->setSpacing(8);
    path_label = new QLabel(setting(settings, setting_keys::DOWNLOAD_PATH), folder_row);
    path_label->setObjectName(QStringLiteral("download_path"));
    // A folder name is outside input: never let it be read as markup.
    path_label->setTextFormat(Qt::PlainText);
    path_label->setWordWrap(false);
    _browse_btn = new QPushButton(folder_row);
    _browse_btn->setObjectName(QStringLiteral("browse"));
    _browse_btn->setFixedHeight(30);
    _keep_translated([this, folder_label] {
        _browse_btn->setText(QStringLiteral("  ") + _t("settings_browse") + QStringLiteral("  "));
        // Read as "Change... Default Download Folder", with the folder itself described.
        _browse_btn->setAccessibleName(_t("settings_browse") + QLatin1Char(' ') +
                                       accessible_name_of(folder_label->text()));
    });
    folder_layout->addWidget(path_label, 1);
    folder_layout->addWidget(_browse_btn);
    page->addWidget(folder_row);

    page->addWidget(_section_header("settings_section_behavior"));
    const auto check = [&](QCheckBox*& box, const BoolSetting& key, const char* label_key,
                           const char* hint_key = nullptr) {
        box = new QCheckBox(this);
        box->setObjectName(QString::fromLatin1(key.key));
        box->setChecked(setting(settings, key));
        page->addWidget(_row(label_key, box, hint_key));
    };
    check(clipboard_check, setting_keys::CLIPBOARD_MONITOR, "settings_clipboard", "settings_hint_clipboard");
    check(resume_check, setting_keys::RESUME_UNFINISHED, "settings_resume");
    check(yt_dlp_system_check, setting_keys::YT_DLP_USE_SYSTEM, "settings_yt_dlp_system",
          "settings_hint_yt_dlp_system");
    check(updates_check, setting_keys::CHECK_UPDATES, "settings_check_updates");
    check(ping_check, setting_keys::USAGE_PING, "settings_usage_ping");
    page->addStretch();
}

void SettingsDialog::_build_downloads_page() {
    QVBoxLayout* page = _new_page("settings_tab_downloads");
    page->addWidget(_section_header("settings_section_performance"));
    const auto spin = [&](QSpinBox*& box, const IntSetting& key, int width, const char* label_key,
                          const char* hint_key) {
        box = new QSpinBox(this);
        box->setObjectName(QString::fromLatin1(key.key));
        box->setFixedWidth(width);
        box->setRange(key.min, key.max);
        box->setValue(setting(settings, key));
        page->addWidget(_row(label_key, box, hint_key));
    };
    spin(threads_spinbox, setting_keys::NUM_THREADS, 80, "settings_threads", "settings_hint_threads");
    spin(concurrent_spinbox, setting_keys::CONCURRENT_DOWNLOADS, 80, "settings_concurrent",
         "settings_hint_concurrent");
    spin(speed_limit_spinbox, setting_keys::SPEED_LIMIT, 140, "settings_speed_limit",
         "settings_hint_speed_limit");
    _keep_translated(
        [this] { speed_limit_spinbox->setSuffix(QStringLiteral(" ") + _t("settings_speed_unit")); });
    spin(tries_spinbox, setting_keys::TRIES, 80, "settings_tries", "settings_hint_tries");

    if (_browsers.available()) {
        page->addWidget(_section_header("settings_section_browser"));
        auto* buttons = new QWidget(this);
        auto* layout = new QHBoxLayout(buttons);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        browser_install_btn = new QPushButton(buttons);
        browser_install_btn->setObjectName(QStringLiteral("browser_install"));
        browser_remove_btn = new QPushButton(buttons);
        browser_remove_btn->setObjectName(QStringLiteral("browser_remove"));
        _keep_translated([this] {
            browser_install_btn->setText(_t("settings_browser_install"));
            browser_remove_btn->setText(_t("settings_browser_remove"));
        });
        layout->addWidget(browser_install_btn);
        layout->addWidget(browser_remove_btn);
        // The hint line below the label says how each browser stands.
        page->addWidget(_row("settings_browser", buttons, ""));
        browser_state_label = _hints.last();
        browser_state_label->setTextFormat(Qt::PlainText);
        _show_browser_state();
    }
    page->addStretch();
}

void SettingsDialog::_build_network_page() {
    QVBoxLayout* page = _new_page("settings_tab_network");
    page->addWidget(_section_header("settings_section_proxy"));
    proxy_editor = new ProxyEditor(false, this);
    const ConnectionChoice choice = ConnectionChoice::from_settings(settings);
    if (_secrets && !choice.user.isEmpty())
        _stored_password = _secrets->read(choice.secret_key()).value_or(QString());
    proxy_editor->set_choice(choice, _stored_password);
    page->addWidget(proxy_editor);
    page->addStretch();
    // The editor takes its texts when it is built: in a new language it is built anew, with the
    // same choice and password.
    _retranslators.push_back([this, page] {
        auto* fresh = new ProxyEditor(false, this);
        fresh->set_choice(proxy_editor->choice(), proxy_editor->password());
        if (!proxy_editor->notice_label->text().isEmpty())
            fresh->set_notice(_t("settings_proxy_no_store"));
        delete page->replaceWidget(proxy_editor, fresh);
        proxy_editor->hide();
        proxy_editor->deleteLater();
        proxy_editor = fresh;
        connect(fresh, &ProxyEditor::changed, this, &SettingsDialog::_store_proxy);
    });
}

void SettingsDialog::_store_proxy() {
    const ConnectionChoice choice = proxy_editor->choice();
    choice.to_settings(settings);
    if (choice.mode == ConnectionChoice::Mode::Manual && !choice.user.isEmpty() && _secrets &&
        proxy_editor->password() != _stored_password) {
        _stored_password = proxy_editor->password();
        const bool kept = _secrets->write(choice.secret_key(), _stored_password);
        proxy_editor->set_notice(kept ? QString() : _t("settings_proxy_no_store"));
    }
    emit settings_changed();
}

void SettingsDialog::_show_browser_state(const QString& failure) {
    QStringList lines;
    if (!failure.isEmpty())
        lines << failure;
    bool any_missing = false, any_manifest = false;
    const std::vector<BrowserIntegration::Browser> found = _browsers.state();
    for (const BrowserIntegration::Browser& b : found) {
        lines << _t(
            "settings_browser_entry",
            {{QStringLiteral("browser"), b.name},
             {QStringLiteral("state"), _t(b.installed ? "settings_browser_on" : "settings_browser_off")}});
        any_missing = any_missing || !b.installed;
        any_manifest = any_manifest || b.has_manifest;
    }
    if (found.empty())
        lines << _t("settings_browser_none");
    browser_state_label->setText(lines.join(u'\n'));
    browser_install_btn->setEnabled(any_missing);
    browser_remove_btn->setEnabled(any_manifest);
}

void SettingsDialog::_connect_controls() {
    // Connected only now, after every control holds its value, so building writes nothing.
    connect(proxy_editor, &ProxyEditor::changed, this, &SettingsDialog::_store_proxy);
    connect(theme_combo, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        settings[setting_keys::THEME.key] = text == _t("theme_dark") ? "dark" : "light";
        emit settings_changed();
        _apply_own_styles();
    });
    connect(lang_combo, &QComboBox::currentIndexChanged, this, [this](int index) {
        const QString code = lang_combo->itemData(index).toString();
        settings[setting_keys::LANGUAGE.key] = code.toStdString();
        emit settings_changed();
        // The window takes the language at once; this dialog follows.
        emit language_changed(code);
        retranslate();
    });
    connect(clipboard_check, &QCheckBox::stateChanged, this, [this](int state) {
        settings[setting_keys::CLIPBOARD_MONITOR.key] = state == Qt::Checked;
        emit settings_changed();
    });
    connect(threads_spinbox, &QSpinBox::valueChanged, this, [this](int value) {
        settings[setting_keys::NUM_THREADS.key] = value;
        emit settings_changed();
    });
    connect(concurrent_spinbox, &QSpinBox::valueChanged, this, [this](int value) {
        settings[setting_keys::CONCURRENT_DOWNLOADS.key] = value;
        emit settings_changed();
    });
    connect(resume_check, &QCheckBox::stateChanged, this, [this](int state) {
        settings[setting_keys::RESUME_UNFINISHED.key] = state == Qt::Checked;
        emit settings_changed();
    });
    connect(updates_check, &QCheckBox::stateChanged, this, [this](int state) {
        settings[setting_keys::CHECK_UPDATES.key] = state == Qt::Checked;
        emit settings_changed();
    });
    connect(ping_check, &QCheckBox::stateChanged, this, [this](int state) {
        settings[setting_keys::USAGE_PING.key] = state == Qt::Checked;
        emit settings_changed();
    });
    connect(speed_limit_spinbox, &QSpinBox::valueChanged, this, [this](int value) {
        settings[setting_keys::SPEED_LIMIT.key] = value;
        emit settings_changed();
    });
    connect(tries_spinbox, &QSpinBox::valueChanged, this, [this](int value) {
        settings[setting_keys::TRIES.key] = value;
        emit settings_changed();
    });
    connect(yt_dlp_system_check, &QCheckBox::stateChanged, this, [this](int state) {
        settings[setting_keys::YT_DLP_USE_SYSTEM.key] = state == Qt::Checked;
        emit settings_changed();
    });
    connect(_browse_btn, &QPushButton::clicked, this, &SettingsDialog::choose_folder);
    if (_browsers.available()) {
        // Registering writes files only, no setting: nothing to announce.
        connect(browser_install_btn, &QPushButton::clicked, this, [this] {
            const QString failed = _browsers.install();
            _show_browser_state(failed.isEmpty()
                                    ? QString()
                                    : _t("settings_browser_failed", {{QStringLiteral("message"), failed}}));
        });
        connect(browser_remove_btn, &QPushButton::clicked, this, [this] {
            const QString failed = _browsers.remove();
            _show_browser_state(failed.isEmpty() ? QString()
                                                 : _t("settings_browser_remove_failed",
                                                      {{QStringLiteral("message"), failed}}));
        });
    }
}

void SettingsDialog::choose_folder() {
    const QString chosen = QFileDialog::getExistingDirectory(this, _t("settings_choose_folder"),
                                                             setting(settings, setting_keys::DOWNLOAD_PATH));
    if (chosen.isEmpty())
        return;
    settings[setting_keys::DOWNLOAD_PATH.key] = chosen.toStdString();
    path_label->setText(chosen);
    emit settings_changed();
}

void SettingsDialog::_apply_own_styles() {
    const bool dark = setting(settings, setting_keys::THEME) == QLatin1String("dark");
    if (_style_mode == int(dark))
        return;
    _style_mode = int(dark);
    const DialogPalette& p = dark ? DARK_PALETTE : LIGHT_PALETTE;
    _nav->setStyleSheet(nav_style(p));
    _browse_btn->setStyleSheet(browse_style(p));
    _nav->item(0)->setIcon(qlr_icon(QStringLiteral("general"), dark));
    _nav->item(1)->setIcon(qlr_icon(QStringLiteral("downloads"), dark));
    _nav->item(2)->setIcon(qlr_icon(QStringLiteral("network"), dark));
    for (QLabel* l : _titles)
        l->setStyleSheet(
            QStringLiteral("font-size: 18px; font-weight: 700; color: %1; margin-bottom: 4px;").arg(p.title));
    for (QLabel* l : _section_labels)
        // The top padding leaves room for the marks above capitals (Ö, Й), which reach past the
        // 10 px font's ascent and would be cut off at the label's top edge.
        l->setStyleSheet(
            QStringLiteral(
                "font-size: 10px; font-weight: 700; color: %1; letter-spacing: 1px; padding-top: 2px;")
                .arg(p.section));
    for (QWidget* w : _lines)
        w->setStyleSheet(QStringLiteral("color: %1;").arg(p.line));
    for (QLabel* l : _row_labels)
        l->setStyleSheet(QStringLiteral("font-size: 13px; color: %1;").arg(p.label));
    for (QLabel* l : _hints)
        l->setStyleSheet(QStringLiteral("font-size: 10px; color: %1;").arg(p.hint));
    path_label->setStyleSheet(
        QStringLiteral("font-size: 12px; color: %1; background: %2; border: 1px solid %3;"
                       " border-radius: 4px; padding: 4px 8px;")
            .arg(p.path_text, p.path_bg, p.path_border));
}
