#include "prefs/settings_dialog.h"

#include "prefs/proxy_editor.h"

#include "prefs/app_paths.h"
#include "prefs/setting_keys.h"
#include "theme/icons.h"
#include "translations/translations.h"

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
};

// Every text colour reads at 4.5:1 or more on the background behind it.
constexpr DialogPalette LIGHT_PALETTE{"#f5f6f8", "#e0e0e0", "#555",    "#e3eeff", "#1a5fb4",
                                      "#ececec", "#212121", "#5f6670", "#e0e0e0", "#212121",
                                      "#5f6670", "#555",    "#f5f5f5", "#ddd"};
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
               "QListWidget::item:hover:!selected { background: %6; }")
        .arg(p.nav_bg, p.nav_border, p.nav_text, p.nav_sel_bg, p.nav_sel_text, p.nav_hover);
}

const QString BROWSE_STYLE = QStringLiteral(
    "QPushButton { background: #1976d2; color: #fff; border: none; border-radius: 5px; font-size: 12px;"
    " padding: 0px 12px; }"
    "QPushButton:hover { background: #1565c0; }");

} // namespace

SettingsDialog::SettingsDialog(Settings& settings_map, QWidget* parent, BrowserIntegration browsers,
                               SecretStore* secrets)
    : QDialog(parent), settings(settings_map), _browsers(std::move(browsers)), _secrets(secrets) {
    setWindowTitle(_t("settings_title"));
    setFixedSize(640, 440);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    _nav = new QListWidget(this);
    _nav->setFixedWidth(175);
    _nav->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _nav->setFocusPolicy(Qt::NoFocus);
    // Drawn icons, not font symbols, which a font may lack; they follow the theme in _apply_own_styles.
    _nav->setIconSize(QSize(18, 18));
    _nav->addItem(_t("settings_tab_general"));
    _nav->addItem(_t("settings_tab_downloads"));
    _nav->addItem(_t("settings_tab_network"));
    _fit_nav_width();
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

QVBoxLayout* SettingsDialog::_new_page(const QString& title) {
    auto* page = new QWidget(_stack);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(28, 18, 28, 18);
    layout->setSpacing(2);
    auto* title_label = new QLabel(title, page);
    _titles << title_label;
    layout->addWidget(title_label);
    _stack->addWidget(page);
    return layout;
}

QWidget* SettingsDialog::_section_header(const QString& text) {
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 14, 0, 4);
    layout->setSpacing(4);
    // QString::toUpper is Unicode upper-casing, independent of the locale.
    auto* label = new QLabel(text.toUpper(), box);
    auto* line = new QFrame(box);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    layout->addWidget(label);
    layout->addWidget(line);
    _section_labels << label;
    _lines << line;
    return box;
}

QWidget* SettingsDialog::_row(const QString& label_text, QWidget* control, const QString& hint) {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(12);
    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    auto* label = new QLabel(label_text, row);
    _row_labels << label;
    column->addWidget(label);
    if (!hint.isEmpty()) {
        auto* hint_label = new QLabel(hint, row);
        _hints << hint_label;
        column->addWidget(hint_label);
    }
    layout->addLayout(column);
    layout->addStretch();
    layout->addWidget(control);
    return row;
}

void SettingsDialog::_build_general_page() {
    QVBoxLayout* page = _new_page(_t("settings_tab_general"));

    page->addWidget(_section_header(_t("settings_section_appearance")));
    theme_combo = new QComboBox(this);
    theme_combo->setFixedWidth(140);
    theme_combo->addItem(_t("theme_light"));
    theme_combo->addItem(_t("theme_dark"));
    theme_combo->setCurrentIndex(setting(settings, setting_keys::THEME) == QLatin1String("dark") ? 1 : 0);
    page->addWidget(_row(_t("settings_theme"), theme_combo));

    lang_combo = new QComboBox(this);
    lang_combo->setFixedWidth(140);
    for (const LanguageName& language : LANGUAGE_NAMES)
        lang_combo->addItem(QString::fromUtf8(language.name), QString::fromLatin1(language.code));
    const QString wanted =
        settings.contains(setting_keys::LANGUAGE.key)
            ? setting(settings, setting_keys::LANGUAGE)
            : detect_language(executable_dir(), QDir(app_data_path()).filePath("settings.json"));
    const int found = lang_combo->findData(wanted);
    lang_combo->setCurrentIndex(found >= 0 ? found : 0);
    page->addWidget(_row(_t("settings_language"), lang_combo, _t("settings_lang_restart")));

    page->addWidget(_section_header(_t("settings_section_folder")));
    page->addWidget(new QLabel(_t("settings_folder"), this));
    auto* folder_row = new QWidget(this);
    auto* folder_layout = new QHBoxLayout(folder_row);
    folder_layout->setContentsMargins(0, 4, 0, 4);
    folder_layout->setSpacing(8);
    path_label = new QLabel(setting(settings, setting_keys::DOWNLOAD_PATH), folder_row);
    // A folder name is outside input: never let it be read as markup.
    path_label->setTextFormat(Qt::PlainText);
    path_label->setWordWrap(false);
    _browse_btn =
        new QPushButton(QStringLiteral("  ") + _t("settings_browse") + QStringLiteral("  "), folder_row);
    _browse_btn->setFixedHeight(30);
    _browse_btn->setStyleSheet(BROWSE_STYLE);
    folder_layout->addWidget(path_label, 1);
    folder_layout->addWidget(_browse_btn);
    page->addWidget(folder_row);

    page->addWidget(_section_header(_t("settings_section_behavior")));
    clipboard_check = new QCheckBox(this);
    clipboard_check->setChecked(setting(settings, setting_keys::CLIPBOARD_MONITOR));
    page->addWidget(_row(_t("settings_clipboard"), clipboard_check, _t("settings_hint_clipboard")));
    resume_check = new QCheckBox(this);
    resume_check->setChecked(setting(settings, setting_keys::RESUME_UNFINISHED));
    page->addWidget(_row(_t("settings_resume"), resume_check));
    yt_dlp_system_check = new QCheckBox(this);
    yt_dlp_system_check->setChecked(setting(settings, setting_keys::YT_DLP_USE_SYSTEM));
    page->addWidget(
        _row(_t("settings_yt_dlp_system"), yt_dlp_system_check, _t("settings_hint_yt_dlp_system")));
    updates_check = new QCheckBox(this);
    updates_check->setChecked(setting(settings, setting_keys::CHECK_UPDATES));
    page->addWidget(_row(_t("settings_check_updates"), updates_check));
    ping_check = new QCheckBox(this);
    ping_check->setChecked(setting(settings, setting_keys::USAGE_PING));
    page->addWidget(_row(_t("settings_usage_ping"), ping_check));
    page->addStretch();
}

void SettingsDialog::_build_downloads_page() {
    QVBoxLayout* page = _new_page(_t("settings_tab_downloads"));
    page->addWidget(_section_header(_t("settings_section_performance")));

    threads_spinbox = new QSpinBox(this);
    threads_spinbox->setFixedWidth(80);
    threads_spinbox->setRange(setting_keys::NUM_THREADS.min, setting_keys::NUM_THREADS.max);
    threads_spinbox->setValue(setting(settings, setting_keys::NUM_THREADS));
    page->addWidget(_row(_t("settings_threads"), threads_spinbox, _t("settings_hint_threads")));

    concurrent_spinbox = new QSpinBox(this);
    concurrent_spinbox->setFixedWidth(80);
    concurrent_spinbox->setRange(setting_keys::CONCURRENT_DOWNLOADS.min,
                                 setting_keys::CONCURRENT_DOWNLOADS.max);
    concurrent_spinbox->setValue(setting(settings, setting_keys::CONCURRENT_DOWNLOADS));
    page->addWidget(_row(_t("settings_concurrent"), concurrent_spinbox, _t("settings_hint_concurrent")));

    speed_limit_spinbox = new QSpinBox(this);
    speed_limit_spinbox->setFixedWidth(140);
    speed_limit_spinbox->setRange(0, MAX_SPEED_LIMIT_KIB);
    speed_limit_spinbox->setSuffix(QStringLiteral(" ") + _t("settings_speed_unit"));
    speed_limit_spinbox->setValue(setting(settings, setting_keys::SPEED_LIMIT));
    page->addWidget(_row(_t("settings_speed_limit"), speed_limit_spinbox, _t("settings_hint_speed_limit")));

    tries_spinbox = new QSpinBox(this);
    tries_spinbox->setFixedWidth(80);
    tries_spinbox->setRange(setting_keys::TRIES.min, setting_keys::TRIES.max);
    tries_spinbox->setValue(setting(settings, setting_keys::TRIES));
    page->addWidget(_row(_t("settings_tries"), tries_spinbox, _t("settings_hint_tries")));

    if (_browsers.available()) {
        page->addWidget(_section_header(_t("settings_section_browser")));
        auto* buttons = new QWidget(this);
        auto* layout = new QHBoxLayout(buttons);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        browser_install_btn = new QPushButton(_t("settings_browser_install"), buttons);
        browser_remove_btn = new QPushButton(_t("settings_browser_remove"), buttons);
        layout->addWidget(browser_install_btn);
        layout->addWidget(browser_remove_btn);
        // The hint line below the label says how each browser stands.
        page->addWidget(_row(_t("settings_browser"), buttons, QStringLiteral(" ")));
        browser_state_label = _hints.last();
        browser_state_label->setTextFormat(Qt::PlainText);
        _show_browser_state();
    }
    page->addStretch();
}

void SettingsDialog::_build_network_page() {
    QVBoxLayout* page = _new_page(_t("settings_tab_network"));
    page->addWidget(_section_header(_t("settings_section_proxy")));
    proxy_editor = new ProxyEditor(false, this);
    const ConnectionChoice choice = ConnectionChoice::from_settings(settings);
    if (_secrets && !choice.user.isEmpty())
        _stored_password = _secrets->read(choice.secret_key()).value_or(QString());
    proxy_editor->set_choice(choice, _stored_password);
    page->addWidget(proxy_editor);
    page->addStretch();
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
        settings[setting_keys::LANGUAGE.key] = lang_combo->itemData(index).toString().toStdString();
        emit settings_changed();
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
