#pragma once
#include "prefs/settings_store.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QVBoxLayout;

// Edits the six user settings in place: every change goes straight into the shared Settings map
// and is announced once through settings_changed; there is nothing to confirm or revert.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(Settings& settings, QWidget* parent = nullptr);

    Settings& settings;

    QListWidget* _nav = nullptr;
    QStackedWidget* _stack = nullptr;
    QComboBox* theme_combo = nullptr;
    QComboBox* lang_combo = nullptr;
    QLabel* path_label = nullptr;
    QCheckBox* clipboard_check = nullptr;
    QSpinBox* threads_spinbox = nullptr;
    QSpinBox* concurrent_spinbox = nullptr;

    // The folder chooser behind the browse button.
    void choose_folder();

signals:
    void settings_changed();

private:
    QWidget* _section_header(const QString& text);
    QWidget* _row(const QString& label, QWidget* control, const QString& hint = {});
    QVBoxLayout* _new_page(const QString& title);
    void _build_general_page();
    void _build_downloads_page();
    void _connect_controls();
    void _fit_nav_width();
    // The dialog's own inline colours follow the theme in the map (light is the reference look).
    void _apply_own_styles();

    int _style_mode = -1; // -1 none yet, 0 light, 1 dark
    QList<QLabel*> _titles, _section_labels, _row_labels, _hints;
    QList<QWidget*> _lines;
    QPushButton* _browse_btn = nullptr;
};
