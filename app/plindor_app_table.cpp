// The window's widgets, the table filled from the records, the 200 ms progress refresh and the
// status line.
#include "app/plindor_app.h"

#include "app/add_urls_dialog.h"
#include "app/delegates/action_delegate.h"
#include "app/delegates/color_row_delegate.h"
#include "app/delegates/name_delegate.h"
#include "app/delegates/progress_bar_delegate.h"
#include "app/delegates/status_badge_delegate.h"
#include "app/download_filter_model.h"
#include "app/download_table_model.h"
#include "app/status_table.h"
#include "app/text_formats.h"
#include "downloads/download_record.h"
#include "intake/clipboard_monitor.h"
#include "intake/url_classify.h"
#include "prefs/app_paths.h"
#include "prefs/setting_keys.h"
#include "prefs/settings_dialog.h"
#include "theme/icons.h"
#include "translations/locale_format.h"
#include "translations/translations.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

constexpr int ROW_HEIGHT = 42;
constexpr int REFRESH_INTERVAL_MS = 200;
// Room beside a header's text (the section's padding and its border) and a cell's text; the column
// the table is sorted by also holds the sort arrow.
constexpr int HEADER_SLACK = 10;
constexpr int SORT_ARROW_SLACK = 14;
constexpr int CELL_SLACK = 10;
// The themes draw the headers at 12 px, weight 600.
constexpr int HEADER_FONT_PX = 12;
// A column the user narrows keeps at least this much.
constexpr int MIN_USER_WIDTH = 24;

double now_seconds() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// Ctrl+, opens the settings, as in most programs (QKeySequence::Preferences is empty on Windows).
const QKeySequence SETTINGS_KEYS(Qt::CTRL | Qt::Key_Comma);
// Ctrl+I shows or hides the details of the current download.
const QKeySequence DETAILS_KEYS(Qt::CTRL | Qt::Key_I);

// The details pane's lines, in their order, by the object name of their value.
struct DetailLine {
    const char* name;
    const char* label_key;
};
constexpr DetailLine DETAIL_LINES[] = {
    {"details_address", "details_address"},
    {"details_folder", "details_folder"},
    {"details_connections", "details_connections"},
    {"details_server", "details_server"},
    {"details_etag", "details_etag"},
    {"details_time_taken", "details_time_taken"},
    {"details_failure", "details_failure"},
};

// A tooltip that names the key of its action: "Add New (Ctrl+N)".
QString with_keys(const QString& text, const QKeySequence& keys) {
    if (keys.isEmpty())
        return text;
    return text + QStringLiteral(" (") + keys.toString(QKeySequence::NativeText) + QLatin1Char(')');
}

// The widest of some texts in a font.
int widest(const QFontMetrics& metrics, const QStringList& texts) {
    int width = 0;
    for (const QString& text : texts)
        width = std::max(width, metrics.horizontalAdvance(text));
    return width;
}

// Texts as wide as a column's widest usual content in this language.
QStringList sample_texts(int column) {
    const QString code = current_language();
    const auto big = std::int64_t(999.99 * 1024 * 1024);
    switch (column) {
    case COL_SIZE:
        return {size_progress_text(big, big, code), size_text(big, code)};
    case COL_SPEED:
        return {speed_text(999.9 * 1024 * 1024, code), speed_text(999.9 * 1024, code)};
    case COL_TIMELEFT:
    case COL_DURATION:
        return {duration_text(59 * 60 + 58, code), duration_text(23 * 3600 + 58 * 60, code)};
    case COL_DATE: {
        const QDateTime now = QDateTime::currentDateTime();
        const QString hhmm = QStringLiteral("T23:58:00");
        return {date_text(now.date().toString(Qt::ISODate) + hhmm, now, code),
                date_text(now.date().addDays(-1).toString(Qt::ISODate) + hhmm, now, code),
                date_text(QStringLiteral("2024-12-28") + hhmm, now, code),
                date_text(QStringLiteral("2024-09-28") + hhmm, now, code)};
    }
    default:
        return {};
    }
}

} // namespace

void PlindorApp::setup_ui() {
    auto* toolbar = new QToolBar(this);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    toolbar->toggleViewAction()->setVisible(false);
    toolbar->setMovable(false);
    addToolBar(toolbar);

    const QString icon_path = get_base_path() + QStringLiteral("/app.ico");
    if (QFileInfo::exists(icon_path)) {
        auto* logo = new QLabel(toolbar);
        logo->setPixmap(QPixmap(icon_path).scaled(28, 28, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        logo->setContentsMargins(6, 0, 2, 0);
        toolbar->addWidget(logo);
    }
    auto* brand = new QLabel(QStringLiteral("Quillary"), toolbar);
    brand->setStyleSheet(QStringLiteral("font-weight:600; font-size:13px; padding-right:10px;"));
    toolbar->addWidget(brand);
    toolbar->addSeparator();
    // The everyday actions show their text; the two rarer ones only their icon and tooltip, so the
    // filter box keeps its place in every language at the window's first size. Each button is in
    // the Tab order, and its tooltip names its key.
    const auto add_action = [&](const char* icon, const char* text_key, const QKeySequence& keys,
                                bool with_text = true) {
        QAction* action = toolbar->addAction(QString());
        action->setObjectName(QString::fromLatin1(text_key));
        _keep_translated([action, text_key, keys] {
            action->setText(_t(QString::fromLatin1(text_key)));
            action->setToolTip(with_keys(action->text(), keys));
        });
        _themed_actions.emplace_back(action, icon);
        if (auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(action))) {
            button->setFocusPolicy(Qt::TabFocus);
            if (!with_text)
                button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        }
        return action;
    };
    QAction* add = add_action("add", "toolbar_add", QKeySequence::New);
    add->setShortcut(QKeySequence::New);
    connect(add, &QAction::triggered, this, &PlindorApp::add_download_dialog);
    // Delete and Shift+Delete act in the table (below), where a selection is.
    connect(add_action("remove", "toolbar_delete", QKeySequence::Delete), &QAction::triggered, this,
            [this] { delete_selected_rows(); });
    connect(add_action("delete", "toolbar_delete_file", QKeySequence(Qt::SHIFT | Qt::Key_Delete), false),
            &QAction::triggered, this, [this] {
                const std::vector<DownloadId> ids = _selected_ids();
                if (ids.empty())
                    _prompts.inform(this, QMessageBox::Information, _t(QStringLiteral("dlg_no_sel_title")),
                                    _t(QStringLiteral("dlg_no_sel_msg")));
                else
                    delete_with_files(ids);
            });
    connect(add_action("clear", "toolbar_clear", {}, false), &QAction::triggered, this,
            &PlindorApp::clear_finished);
    toolbar->addSeparator();
    QAction* preferences = add_action("settings", "toolbar_settings", SETTINGS_KEYS);
    preferences->setShortcut(SETTINGS_KEYS);
    connect(preferences, &QAction::triggered, this, &PlindorApp::open_settings_dialog);
    _details_action = add_action("details", "toolbar_details", DETAILS_KEYS, false);
    _details_action->setShortcut(DETAILS_KEYS);
    _details_action->setCheckable(true);
    connect(_details_action, &QAction::toggled, this, &PlindorApp::show_details);

    auto* spacer = new QWidget(toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    _filter_box = new QLineEdit(toolbar);
    _filter_box->setObjectName(QStringLiteral("filter_box"));
    _filter_box->setClearButtonEnabled(true);
    _filter_box->setMinimumWidth(160);
    _keep_translated([this] {
        _filter_box->setPlaceholderText(_t(QStringLiteral("toolbar_filter")));
        _filter_box->setToolTip(with_keys(_filter_box->placeholderText(), QKeySequence::Find));
        // A placeholder is no name: assistive tools read this one.
        _filter_box->setAccessibleName(_filter_box->placeholderText());
        _filter_box->setMaximumWidth(
            std::max(220, _filter_box->fontMetrics().horizontalAdvance(_filter_box->placeholderText()) + 60));
    });
    QAction* filter_icon = _filter_box->addAction(QIcon(), QLineEdit::LeadingPosition);
    _themed_actions.emplace_back(filter_icon, "filter");
    connect(filter_icon, &QAction::triggered, this, [this] { _filter_box->setFocus(Qt::MouseFocusReason); });
    // The field's own buttons are named for assistive tools: the icon, and the clear button.
    QAction* clear = _filter_box->findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction"));
    _keep_translated([filter_icon, clear] {
        filter_icon->setText(_t(QStringLiteral("toolbar_filter")));
        if (clear)
            clear->setText(_t(QStringLiteral("toolbar_filter_clear")));
    });
    toolbar->addWidget(_filter_box);
    auto* find = new QAction(this);
    find->setShortcut(QKeySequence::Find);
    connect(find, &QAction::triggered, this, [this] {
        _filter_box->setFocus(Qt::ShortcutFocusReason);
        _filter_box->selectAll();
    });
    addAction(find);
    // Ctrl+V anywhere but in a text field (which pastes into itself) adds the links on the clipboard.
    auto* paste = new QAction(this);
    paste->setShortcut(QKeySequence::Paste);
    connect(paste, &QAction::triggered, this, &PlindorApp::paste_urls);
    addAction(paste);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    _model = new DownloadTableModel(_downloads, this);
    _view_model = new DownloadFilterModel(this);
    _view_model->setSourceModel(_model);
    connect(_filter_box, &QLineEdit::textChanged, _view_model, &DownloadFilterModel::set_filter_text);

    _table = new QTableView(central);
    _table->setObjectName(QStringLiteral("download_table"));
    _table->setModel(_view_model);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the table for the next control; the arrow keys move between the rows.
    _table->setTabKeyNavigation(false);
    // One line per cell: a size or a date never wraps; what does not fit ends in an ellipsis.
    _table->setWordWrap(false);
    _table->setTextElideMode(Qt::ElideRight);
    _table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    QHeaderView* header = _table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    header->setTextElideMode(Qt::ElideRight);
    // Unsorted at first (the list's order, newest first); a third click on a header returns to it.
    header->setSortIndicatorClearable(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    _table->setSortingEnabled(true);
    QHeaderView* vertical = _table->verticalHeader();
    vertical->setMinimumSectionSize(1);
    vertical->setDefaultSectionSize(ROW_HEIGHT);
    vertical->setSectionResizeMode(QHeaderView::Fixed);

    auto* actions = new ActionDelegate(this);
    auto* badges = new StatusBadgeDelegate(this);
    auto* rows = new ColorRowDelegate(this);
    auto* names = new NameDelegate(this);
    auto* bars = new ProgressBarDelegate(this);
    _table->setItemDelegateForColumn(COL_ACTIONS, actions);
    _table->setItemDelegateForColumn(COL_FILENAME, names);
    _table->setItemDelegateForColumn(COL_STATUS, badges);
    for (int c : {COL_SIZE, COL_SPEED, COL_TIMELEFT, COL_DURATION, COL_DATE})
        _table->setItemDelegateForColumn(c, rows);
    _table->setItemDelegateForColumn(COL_PROGRESS, bars);
    // The icons give the view's row; the view may be sorted or filtered, so it is resolved there.
    connect(actions, &ActionDelegate::pauseClicked, this,
            [this](int row) { _toggle_pause(id_at_view_row(row)); });
    connect(actions, &ActionDelegate::folderClicked, this,
            [this](int row) { _open_folder(id_at_view_row(row)); });
    connect(actions, &ActionDelegate::retryClicked, this, [this](int row) { _retry(id_at_view_row(row)); });
    connect(actions, &ActionDelegate::deleteClicked, this, [this](int row) {
        if (const DownloadId id = id_at_view_row(row))
            _confirm_remove({id});
    });
    connect(_table, &QAbstractItemView::doubleClicked, this, &PlindorApp::_on_double_click);
    _table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(_table, &QWidget::customContextMenuRequested, this, &PlindorApp::_show_row_menu);

    // The row keys act on the selected downloads while the table has the focus.
    const auto table_key = [this](const QList<QKeySequence>& keys, auto&& slot) {
        auto* action = new QAction(_table);
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, this, slot);
        _table->addAction(action);
    };
    table_key({QKeySequence::Delete}, [this] {
        if (const std::vector<DownloadId> ids = _selected_ids(); !ids.empty())
            _confirm_remove(ids);
    });
    table_key({QKeySequence(Qt::SHIFT | Qt::Key_Delete)}, [this] {
        if (const std::vector<DownloadId> ids = _selected_ids(); !ids.empty())
            delete_with_files(ids);
    });
    table_key({QKeySequence(Qt::Key_Space)}, [this] {
        for (DownloadId id : _selected_ids())
            _toggle_pause(id);
    });
    table_key({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}, [this] {
        for (DownloadId id : _selected_ids())
            open_file(id);
    });
    // The row menu from the keyboard, at the current row.
    table_key({QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)}, [this] {
        const QModelIndex current = _table->currentIndex();
        if (current.isValid())
            _show_row_menu(_table->visualRect(current).center());
    });

    // A short hint where the table is empty.
    _empty_hint = new QLabel(_table->viewport());
    _empty_hint->setObjectName(QStringLiteral("empty_hint"));
    _empty_hint->setTextFormat(Qt::PlainText);
    _empty_hint->setAlignment(Qt::AlignCenter);
    _empty_hint->setWordWrap(true);
    _keep_translated([this] {
        _empty_hint->setText(_t(QStringLiteral("table_empty_hint"),
                                {{QStringLiteral("button"), _t(QStringLiteral("toolbar_add"))}}));
        _table->setAccessibleName(_t(QStringLiteral("table_name")));
    });
    _empty_hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(_model, signal, this, &PlindorApp::_update_empty_hint);
    connect(_model, &QAbstractItemModel::modelReset, this, &PlindorApp::_update_empty_hint);
    _table->viewport()->installEventFilter(this);
    // The current row's band comes and goes with the focus and follows the current row.
    _table->installEventFilter(this);
    connect(_table->selectionModel(), &QItemSelectionModel::currentRowChanged, _table->viewport(),
            qOverload<>(&QWidget::update));
    // The file name takes the room the others leave, so only they are dragged wider or narrower;
    // the header's menu shows or hides columns.
    header->setSectionResizeMode(COL_FILENAME, QHeaderView::Fixed);
    connect(header, &QHeaderView::sectionResized, this,
            [this](int section, int, int new_size) { _on_column_resized(section, new_size); });
    connect(header, &QHeaderView::sortIndicatorChanged, this, [this] { _fit_columns(); });
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QWidget::customContextMenuRequested, this, [this, header](const QPoint& pos) {
        QMenu* menu = columns_menu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(header->mapToGlobal(pos));
    });

    status_label = new QLabel(central);
    status_label->setObjectName(QStringLiteral("status_line")); // styled by the theme
    status_label->setTextFormat(Qt::PlainText);
    status_label->setFixedHeight(26);
    // The current download's details, below the table, while the user wants them.
    _details = new QFrame(central);
    _details->setObjectName(QStringLiteral("details"));
    auto* form = new QFormLayout(_details);
    form->setContentsMargins(12, 6, 12, 6);
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(2);
    for (const DetailLine& line : DETAIL_LINES) {
        auto* label = new QLabel(_details);
        label->setProperty("secondary", true);
        auto* value = new QLabel(QStringLiteral("--"), _details);
        value->setObjectName(QString::fromLatin1(line.name));
        value->setTextFormat(Qt::PlainText); // addresses and server texts are outside input
        value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // A long address is cut at the pane's edge (its tooltip has it whole), never widening the window.
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        label->setBuddy(value);
        const char* key = line.label_key;
        _keep_translated([label, value, key] {
            label->setText(_t(QString::fromLatin1(key)));
            value->setAccessibleName(SettingsDialog::accessible_name_of(label->text()));
        });
        form->addRow(label, value);
    }
    _details->setVisible(false);
    layout->addWidget(_table);
    layout->addWidget(_details);
    layout->addWidget(status_label);
    connect(_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { _update_details(); });
    connect(_model, &QAbstractItemModel::dataChanged, this, [this] { _update_details(); });
    connect(_view_model, &QAbstractItemModel::layoutChanged, this, [this] { _update_details(); });
    _details_action->setChecked(setting_bool(settings, "details_pane", false));
    setCentralWidget(central);

    _update_icons();
    _apply_hidden_columns();
    _fit_columns();
    _update_empty_hint();
    setup_tray_icon();
    update_status_bar();

    progress_timer = new QTimer(this);
    progress_timer->setObjectName(QStringLiteral("progress_timer"));
    progress_timer->setInterval(REFRESH_INTERVAL_MS);
    connect(progress_timer, &QTimer::timeout, this, [this] { refresh_progress(); });
    _update_refresh_timer();
}

void PlindorApp::_keep_translated(std::function<void()> apply) {
    apply();
    _retranslators.push_back(std::move(apply));
}

void PlindorApp::retranslate_ui() {
    for (const std::function<void()>& apply : _retranslators)
        apply();
    _model->retranslate();
    _update_details();
    _fit_columns();
    _update_empty_hint();
    update_status_bar();
}

void PlindorApp::paste_urls() {
    const QString text = QGuiApplication::clipboard()->text();
    // Our own paste is no new link for the clipboard watch's card.
    if (clipboard_monitor && !text.isEmpty())
        clipboard_monitor->reset(text);
    add_links(AddUrlsDialog::split_urls(text));
}

void PlindorApp::add_links(const QStringList& lines) {
    QString refused;
    for (const QString& url : lines) {
        if (!AddUrlsDialog::is_http_url(url)) {
            if (refused.isEmpty())
                refused = url;
            continue;
        }
        if (is_video_url(url))
            handle_new_video_url(url);
        else
            add_download_to_queue(url);
    }
    if (!refused.isEmpty())
        _prompts.inform(this, QMessageBox::Warning, _t(QStringLiteral("dlg_add_title")),
                        _t(QStringLiteral("dlg_add_not_http"), {{QStringLiteral("url"), refused}}));
}

namespace {

// The links a drag carries: its URLs (a browser's link, several from a page), else the lines of
// its text; a file of the disk is no download.
QStringList dragged_links(const QMimeData* data) {
    QStringList links;
    if (data->hasUrls()) {
        for (const QUrl& url : data->urls())
            if (!url.isLocalFile())
                links << url.toString();
    } else if (data->hasText()) {
        links = AddUrlsDialog::split_urls(data->text());
    }
    links.erase(std::remove_if(links.begin(), links.end(),
                               [](const QString& link) { return !AddUrlsDialog::is_http_url(link); }),
                links.end());
    return links;
}

} // namespace

void PlindorApp::dragEnterEvent(QDragEnterEvent* event) {
    if (!dragged_links(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void PlindorApp::dropEvent(QDropEvent* event) {
    const QStringList links = dragged_links(event->mimeData());
    if (links.isEmpty())
        return;
    event->acceptProposedAction();
    add_links(links);
}

void PlindorApp::show_details(bool shown) {
    if (!_details)
        return;
    _details->setVisible(shown);
    if (_details_action->isChecked() != shown)
        _details_action->setChecked(shown);
    if (setting_bool(settings, "details_pane", false) != shown) {
        settings["details_pane"] = shown;
        _schedule_settings_save();
    }
    _update_details();
}

void PlindorApp::_update_details() {
    if (!_details || !_details->isVisible())
        return;
    const QString code = current_language();
    const DownloadEntry* entry = _downloads.find(id_at_view_row(_table->currentIndex().row()));
    QString address, folder, connections, server, etag, time_taken, failure;
    if (entry) {
        address = record_text(entry->record, "url");
        const QString path = record_text(entry->record, "filepath");
        folder = QDir::toNativeSeparators(path.isEmpty() ? _manager.folder_of(*entry)
                                                         : QFileInfo(path).absolutePath());
        if (entry->job && entry->job->is_running()) {
            const JobDetails details = entry->job->details();
            server = details.server;
            etag = details.etag;
            QStringList speeds;
            for (double speed : details.connection_speeds)
                speeds << speed_text(speed, code);
            if (!speeds.isEmpty())
                connections = count_text(speeds.size(), code) + QStringLiteral(": ") +
                              speeds.join(QStringLiteral(", "));
        }
        const QString duration = record_text(entry->record, "duration");
        if (const std::optional<double> seconds = record_duration_seconds(duration))
            time_taken = duration_text(*seconds, code);
        if (const DownloadFailure* f = entry->failure())
            failure = f->technical;
    }
    const QString values[] = {address, folder, connections, server, etag, time_taken, failure};
    for (std::size_t i = 0; i < std::size(DETAIL_LINES); ++i) {
        auto* value = _details->findChild<QLabel*>(QString::fromLatin1(DETAIL_LINES[i].name));
        // One line each: a failure's several lines read as one, the tooltip keeps them.
        const QString text = values[i].isEmpty() ? QStringLiteral("--") : values[i];
        const QString line = QString(text).replace(u'\n', QStringLiteral("  "));
        if (value->text() != line) {
            value->setText(line);
            value->setToolTip(values[i]);
        }
    }
}

void PlindorApp::_update_icons() {
    const bool dark = setting(settings, setting_keys::THEME) == QLatin1String("dark");
    if (_model)
        _model->set_dark_theme(dark);
    _prompts.set_dark_icons(dark);
    for (const auto& [action, name] : _themed_actions)
        action->setIcon(qlr_icon(QString::fromLatin1(name), dark));
}

int PlindorApp::natural_column_width(int column) const {
    // As wide as the column's header and its usual content need in this language; the sorted
    // column also holds the arrow.
    _table->ensurePolished();
    QHeaderView* header = _table->horizontalHeader();
    header->ensurePolished();
    QFont header_font = header->font();
    header_font.setPixelSize(HEADER_FONT_PX);
    header_font.setWeight(QFont::DemiBold);
    const QFontMetrics header_metrics(header_font), cell_metrics(_table->font());
    int width = DownloadTableModel::column_floor(column);
    const int header_slack = HEADER_SLACK + (header->sortIndicatorSection() == column ? SORT_ARROW_SLACK : 0);
    width = std::max(width,
                     header_metrics.horizontalAdvance(_model->headerData(column, Qt::Horizontal).toString()) +
                         header_slack);
    width = std::max(width, widest(cell_metrics, sample_texts(column)) + CELL_SLACK);
    if (column == COL_STATUS) {
        const QFont badge = StatusBadgeDelegate::badge_font(_table->font());
        // What a running download says while no data flows too.
        QStringList labels = DownloadTableModel::activity_labels();
        for (DownloadStatus status : ALL_STATUSES)
            labels << ::status_label(status_text(status));
        for (const QString& label : labels)
            width = std::max(width, StatusBadgeDelegate::badge_width(label, badge) + CELL_SLACK);
    }
    return width;
}

void PlindorApp::_fit_columns() {
    // The user's own widths where the settings keep one, the natural width elsewhere; the file
    // name takes what is left.
    const Settings* own = settings.contains("column_widths") && settings["column_widths"].is_object()
                              ? &settings["column_widths"]
                              : nullptr;
    _fitting_columns = true;
    for (int c = 0; c < COLUMN_COUNT; ++c) {
        if (c == COL_FILENAME)
            continue;
        int width = natural_column_width(c);
        if (own)
            width = std::max(MIN_USER_WIDTH,
                             setting_int(*own, qPrintable(DownloadTableModel::column_id(c)), width));
        _table->setColumnWidth(c, width);
    }
    _fitting_columns = false;
    _fit_name_column();
}

void PlindorApp::_fit_name_column() {
    if (!_table)
        return;
    int others = 0;
    for (int c = 0; c < COLUMN_COUNT; ++c)
        if (c != COL_FILENAME && !_table->isColumnHidden(c))
            others += _table->columnWidth(c);
    const int width = std::max(MIN_NAME_WIDTH, _table->viewport()->width() - others);
    if (_table->columnWidth(COL_FILENAME) != width) {
        _fitting_columns = true;
        _table->setColumnWidth(COL_FILENAME, width);
        _fitting_columns = false;
    }
}

void PlindorApp::_on_column_resized(int column, int new_size) {
    // Our own fitting, a hidden column or the name column (which takes the rest) is no choice of
    // the user's; a drag on a header's edge is, and it stays across restarts.
    if (!_fitting_columns && column != COL_FILENAME && new_size > 0 && !_table->isColumnHidden(column)) {
        if (!settings.contains("column_widths") || !settings["column_widths"].is_object())
            settings["column_widths"] = Settings::object();
        settings["column_widths"][DownloadTableModel::column_id(column).toStdString()] = new_size;
        _schedule_settings_save();
    }
    if (column != COL_FILENAME)
        _fit_name_column();
}

void PlindorApp::set_column_shown(int column, bool shown) {
    if (column < 0 || column >= COLUMN_COUNT || column == COL_FILENAME)
        return;
    _table->setColumnHidden(column, !shown);
    Settings hidden = Settings::array();
    for (int c = 0; c < COLUMN_COUNT; ++c)
        if (c != COL_FILENAME && _table->isColumnHidden(c))
            hidden.push_back(DownloadTableModel::column_id(c).toStdString());
    settings["hidden_columns"] = hidden;
    _schedule_settings_save();
    _fit_name_column();
}

void PlindorApp::reset_column_widths() {
    settings.erase("column_widths");
    _schedule_settings_save();
    _fit_columns();
}

void PlindorApp::_apply_hidden_columns() {
    // Until the user chooses, the time a finished download took is left out: it is the column a
    // 1000 px window has no room for in every language, and the details below the table tell it.
    const Settings hidden =
        settings.contains("hidden_columns") && settings["hidden_columns"].is_array()
            ? settings["hidden_columns"]
            : Settings::array({DownloadTableModel::column_id(COL_DURATION).toStdString()});
    for (const auto& id : hidden)
        if (id.is_string())
            if (const int c = DownloadTableModel::column_of_id(QString::fromStdString(id.get<std::string>()));
                c >= 0 && c != COL_FILENAME)
                _table->setColumnHidden(c, true);
}

QMenu* PlindorApp::columns_menu(QWidget* parent) {
    // Every column but the file name can be hidden; the menu says which are shown.
    auto* menu = new QMenu(_t(QStringLiteral("menu_columns")), parent);
    menu->setObjectName(QStringLiteral("columns_menu"));
    for (int c = 0; c < COLUMN_COUNT; ++c) {
        if (c == COL_FILENAME)
            continue;
        QAction* action = menu->addAction(_model->headerData(c, Qt::Horizontal).toString());
        action->setCheckable(true);
        action->setChecked(!_table->isColumnHidden(c));
        connect(action, &QAction::toggled, this, [this, c](bool shown) { set_column_shown(c, shown); });
    }
    menu->addSeparator();
    connect(menu->addAction(_t(QStringLiteral("menu_reset_columns"))), &QAction::triggered, this,
            &PlindorApp::reset_column_widths);
    return menu;
}

void PlindorApp::_schedule_settings_save() {
    // A drag on a header's edge changes the width many times: one write once it rests.
    if (!_settings_save_timer) {
        _settings_save_timer = new QTimer(this);
        _settings_save_timer->setSingleShot(true);
        _settings_save_timer->setInterval(500);
        connect(_settings_save_timer, &QTimer::timeout, this,
                [this] { save_settings(settings_file, settings); });
    }
    _settings_save_timer->start();
}

void PlindorApp::_update_empty_hint() {
    if (!_empty_hint)
        return;
    const bool empty = _downloads.empty();
    _empty_hint->setVisible(empty);
    if (empty)
        _empty_hint->setGeometry(_table->viewport()->rect().adjusted(24, 24, -24, -24));
}

bool PlindorApp::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::Quit) {
        // Set until the quit has gone through or been refused by another window.
        _quitting = true;
        QTimer::singleShot(0, this, [this] { _quitting = false; });
        return false;
    }
    if (_table && watched == _table &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        _table->viewport()->update();
    if (_table && watched == _table->viewport() && event->type() == QEvent::Resize) {
        _fit_name_column();
        _update_empty_hint();
    }
    return QMainWindow::eventFilter(watched, event);
}

void PlindorApp::populate_table() {
    _model->refresh_all();
}

void PlindorApp::update_table_row(int row) {
    _model->refresh_row(row);
}

QString PlindorApp::_format_date(const QString& text) const {
    return DownloadTableModel::date_text(text);
}

DownloadId PlindorApp::id_at_view_row(int view_row) const {
    if (view_row < 0 || view_row >= _view_model->rowCount())
        return 0;
    return _view_model->index(view_row, 0).data(IdRole).value<DownloadId>();
}

void PlindorApp::update_status_bar() {
    StatusLineCounts counts;
    counts.total = int(_downloads.size());
    counts.completed = _downloads.count(DownloadStatus::Completed);
    counts.failed = _downloads.count(DownloadStatus::Error);
    counts.paused = _downloads.count(DownloadStatus::Paused);
    for (DownloadId id : _downloads.active()) {
        const DownloadEntry* entry = _downloads.find(id);
        if (!entry || entry->status == DownloadStatus::Paused)
            continue; // a paused download is not downloading
        ++counts.active;
        counts.speed += entry->progress.speed_value;
    }
    status_label->setText(QStringLiteral("  ") + status_line_text(counts, current_language()));
}

void PlindorApp::refresh_progress() {
    refresh_progress(now_seconds());
}

void PlindorApp::refresh_progress(double now) {
    const std::vector<DownloadId> ids = _downloads.active();
    const QString code = current_language();
    for (DownloadId id : ids) {
        const DownloadEntry* entry = _downloads.find(id);
        TransferMeter* meter = _downloads.meter(id);
        const std::optional<JobProgress> job = _manager.progress(id);
        if (!entry || !job || !meter)
            continue;
        const std::int64_t d = job->done;
        const std::int64_t size = job->size;

        ProgressState progress = entry->progress;
        // Until the job reports, a download that continues shows the bytes it saved before.
        const bool reported = d != 0 || size != 0;
        if (reported || (progress.done == 0 && progress.total == 0)) {
            progress.done = d;
            progress.total = size;
            if (size > 0) {
                progress.busy = false;
                progress.value = int(std::min<double>(99.0, double(d) / double(size) * 100.0));
            } else {
                progress.busy = true;
            }
        }
        _show_phase(progress, *job, now);
        if (job->start_time > 0)
            meter->sample(now, d);
        // Speed and time left only while data flows, from the recent readings.
        const std::optional<double> speed = meter->speed();
        progress.speed_value = speed.value_or(0.0);
        progress.speed = speed ? speed_text(*speed, code) : QStringLiteral("--");
        progress.seconds_left = -1;
        progress.time_left = QStringLiteral("--");
        if (speed && *speed > 0 && size > 0) {
            // A job may report more than it expected (video); the time left is then nil.
            progress.seconds_left = std::max(0.0, double(size - d) / *speed);
            progress.time_left = duration_text(progress.seconds_left, code);
        }
        // Only a row whose cells change is repainted.
        _downloads.set_progress(id, progress);
    }
    update_status_bar();
    _update_details();
}

void PlindorApp::_show_phase(ProgressState& progress, const JobProgress& job, double now) {
    // Whole seconds, so the row is repainted once a second while nothing flows.
    progress.phase = job.phase;
    progress.phase_seconds = -1;
    progress.attempt = progress.tries = 0;
    if (job.phase == JobPhase::Retrying && now >= job.retry_at) {
        // The wait is over: the next try is connecting.
        progress.phase = JobPhase::Connecting;
        progress.phase_seconds = int(now - job.retry_at);
    } else if (job.phase == JobPhase::Retrying) {
        progress.phase_seconds = int(std::ceil(job.retry_at - now));
        progress.attempt = job.attempt;
        progress.tries = job.tries;
    } else if (job.phase == JobPhase::Connecting && job.phase_since > 0) {
        progress.phase_seconds = int(std::max(0.0, now - job.phase_since));
    }
}

void PlindorApp::_update_refresh_timer() {
    if (!progress_timer)
        return;
    // Paused downloads move nothing: no ticks for them alone.
    const bool needed = _manager.running_count() > 0;
    if (needed && !progress_timer->isActive())
        progress_timer->start();
    else if (!needed && progress_timer->isActive())
        progress_timer->stop();
}

void PlindorApp::_bring_to_front() {
    activateWindow();
    raise();
#ifdef Q_OS_WIN
    SetForegroundWindow(reinterpret_cast<HWND>(winId()));
#endif
}
