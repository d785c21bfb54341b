// The window's widgets, the table filled from the records, the 200 ms progress refresh and the
// status line.
#include "app/plindor_app.h"

#include "app/delegates/action_delegate.h"
#include "app/delegates/color_row_delegate.h"
#include "app/delegates/progress_bar_delegate.h"
#include "app/delegates/status_badge_delegate.h"
#include "app/status_colors.h"
#include "app/text_formats.h"
#include "download_engine/download_worker.h"
#include "prefs/app_paths.h"
#include "prefs/translations.h"

#include <QAction>
#include <QDateTime>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

enum Column {
    COL_ACTIONS = 0,
    COL_FILENAME,
    COL_SIZE,
    COL_STATUS,
    COL_PROGRESS,
    COL_SPEED,
    COL_TIMELEFT,
    COL_DURATION,
    COL_DATE,
    COLUMN_COUNT
};

struct ColumnSpec {
    const char* key;
    int width;
};
constexpr ColumnSpec COLUMNS[COLUMN_COUNT] = {
    {"col_actions", 150}, {"col_filename", 0},   {"col_size", 80},
    {"col_status", 105},  {"col_progress", 120}, {"col_speed", 85},
    {"col_timeleft", 85}, {"col_duration", 70},  {"col_date", 115},
};
constexpr int ROW_HEIGHT = 42;
constexpr int REFRESH_INTERVAL_MS = 200;

double now_seconds() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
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
    QAction* add =
        toolbar->addAction(style()->standardIcon(QStyle::SP_FileIcon), _t(QStringLiteral("toolbar_add")));
    connect(add, &QAction::triggered, this, &PlindorApp::add_download_dialog);
    QAction* remove =
        toolbar->addAction(style()->standardIcon(QStyle::SP_TrashIcon), _t(QStringLiteral("toolbar_delete")));
    connect(remove, &QAction::triggered, this, [this] { delete_selected_rows(); });
    toolbar->addSeparator();
    QAction* prefs = toolbar->addAction(style()->standardIcon(QStyle::SP_FileDialogDetailedView),
                                        _t(QStringLiteral("toolbar_settings")));
    connect(prefs, &QAction::triggered, this, &PlindorApp::open_settings_dialog);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    table = new QTableWidget(0, COLUMN_COUNT, central);
    QStringList headers;
    for (const ColumnSpec& column : COLUMNS)
        headers << _t(QString::fromLatin1(column.key));
    table->setHorizontalHeaderLabels(headers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QHeaderView* horizontal = table->horizontalHeader();
    for (int c = 0; c < COLUMN_COUNT; ++c)
        if (COLUMNS[c].width > 0)
            table->setColumnWidth(c, COLUMNS[c].width);
    horizontal->setSectionResizeMode(COL_FILENAME, QHeaderView::Stretch);
    QHeaderView* vertical = table->verticalHeader();
    vertical->setMinimumSectionSize(1);
    vertical->setDefaultSectionSize(ROW_HEIGHT);
    vertical->setSectionResizeMode(QHeaderView::Fixed);

    auto* actions = new ActionDelegate(this);
    auto* badges = new StatusBadgeDelegate(this);
    auto* rows = new ColorRowDelegate(this);
    auto* bars = new ProgressBarDelegate(
        [this](int row) -> const ProgressBarState* {
            const auto it = _progress_bars.find(row);
            return it == _progress_bars.end() ? nullptr : &it->second;
        },
        this);
    table->setItemDelegateForColumn(COL_ACTIONS, actions);
    table->setItemDelegateForColumn(COL_STATUS, badges);
    for (int c : {COL_FILENAME, COL_SIZE, COL_SPEED, COL_TIMELEFT, COL_DURATION, COL_DATE})
        table->setItemDelegateForColumn(c, rows);
    table->setItemDelegateForColumn(COL_PROGRESS, bars);
    connect(actions, &ActionDelegate::pauseClicked, this, &PlindorApp::toggle_pause);
    connect(actions, &ActionDelegate::folderClicked, this, &PlindorApp::open_folder_for_row);
    connect(actions, &ActionDelegate::retryClicked, this, &PlindorApp::retry_download_for_row);
    connect(actions, &ActionDelegate::deleteClicked, this, [this](int row) { delete_selected_rows(row); });

    status_label = new QLabel(central);
    status_label->setTextFormat(Qt::PlainText);
    status_label->setFixedHeight(26);
    status_label->setStyleSheet(QStringLiteral("background-color: #e8eaed; color: #444; padding: 0 10px; "
                                               "font-size: 12px; border-top: 1px solid #d0d0d0;"));
    layout->addWidget(table);
    layout->addWidget(status_label);
    setCentralWidget(central);

    populate_table();
    setup_tray_icon();
    update_status_bar();

    progress_timer = new QTimer(this);
    progress_timer->setInterval(REFRESH_INTERVAL_MS);
    connect(progress_timer, &QTimer::timeout, this, &PlindorApp::refresh_progress);
    progress_timer->start();
}

void PlindorApp::populate_table() {
    table->setUpdatesEnabled(false);
    table->clearContents();
    table->setRowCount(int(downloads.size()));
    for (int row = 0; row < int(downloads.size()); ++row)
        update_table_row(row, downloads[std::size_t(row)]);
    table->setUpdatesEnabled(true);
}

void PlindorApp::update_table_row(int row, const DownloadRecord& record) {
    const QString status = record_text(record, "status", QStringLiteral("Completed"));
    const QString texts[COLUMN_COUNT] = {
        QString(),
        record_text(record, "filename", QStringLiteral("N/A")),
        format_size_mb(record_size(record)),
        status,
        QString(),
        QStringLiteral("--"),
        QStringLiteral("--"),
        record_text(record, "duration", QStringLiteral("--")),
        _format_date(record_text(record, "date_added")),
    };
    // Colours are set on the items before they join the table, so each cell is written once.
    const bool has_status = record.contains("status");
    const std::optional<RowColors> colors = has_status ? row_colors(status) : std::nullopt;
    for (int c = 0; c < COLUMN_COUNT; ++c) {
        if (c == COL_PROGRESS)
            continue;
        auto* item = new QTableWidgetItem(texts[c]);
        if (colors) {
            item->setBackground(colors->background);
            item->setForeground(colors->text);
        }
        table->setItem(row, c, item);
    }
    ProgressBarState bar;
    bar.value = status == QLatin1String("Completed") ? 100 : 0;
    _style_progress_bar(bar, status);
    _progress_bars[row] = bar;
}

void PlindorApp::_style_progress_bar(ProgressBarState& bar, const QString& status) {
    bar.status = status;
}

void PlindorApp::_set_row_color(int row, const QString& status) {
    const std::optional<RowColors> colors = row_colors(status);
    if (!colors)
        return;
    for (int c = 0; c < COLUMN_COUNT; ++c) {
        if (QTableWidgetItem* item = table->item(row, c)) {
            item->setBackground(colors->background);
            item->setForeground(colors->text);
        }
    }
}

QString PlindorApp::_format_date(const QString& text) const {
    return format_date_cell(text, QDateTime::currentDateTime(), _t(QStringLiteral("date_today")),
                            _t(QStringLiteral("date_yesterday")));
}

void PlindorApp::update_status_bar() {
    StatusLineCounts counts;
    counts.total = int(downloads.size());
    for (const DownloadRecord& record : downloads) {
        const auto it = record.find("status");
        if (it == record.end() || !it->is_string())
            continue;
        const std::string& status = it->get_ref<const std::string&>();
        if (status == "Completed")
            ++counts.completed;
        else if (status == "Error")
            ++counts.failed;
    }
    counts.active = int(active_downloads.size());
    const double now = now_seconds();
    for (int row : active_downloads) {
        const auto it = threads.find(row);
        if (it == threads.end())
            continue;
        const double start = it->second->start_time;
        if (start != 0 && now - start > 0)
            counts.speed += double(it->second->total_downloaded) / (now - start);
    }
    const StatusLineWords words{_t(QStringLiteral("sb_downloading")), _t(QStringLiteral("sb_completed")),
                                _t(QStringLiteral("sb_error")),       _t(QStringLiteral("sb_total")),
                                _t(QStringLiteral("sb_items")),       _t(QStringLiteral("sb_speed")),
                                _t(QStringLiteral("sb_ready"))};
    status_label->setText(QStringLiteral("  ") + status_line_text(counts, words));
}

void PlindorApp::refresh_progress() {
    const std::vector<int> rows = active_downloads;
    const double now = now_seconds();
    for (int row : rows) {
        const auto it = threads.find(row);
        if (it == threads.end())
            continue;
        // Written by the worker thread; each read is one atomic value.
        const DownloadWorker* worker = it->second;
        const std::int64_t d = worker->total_downloaded;
        const std::int64_t size = worker->file_size;
        const double start = worker->start_time;

        if (auto bar = _progress_bars.find(row); bar != _progress_bars.end()) {
            if (size > 0) {
                bar->second.busy = false;
                bar->second.value = int(std::min<double>(99.0, double(d) / double(size) * 100.0));
            } else {
                bar->second.busy = true;
            }
        }
        const double elapsed = now - start;
        if (start == 0 || elapsed <= 0 || d <= 0)
            continue;
        const double speed = double(d) / elapsed;
        if (QTableWidgetItem* item = table->item(row, COL_SPEED))
            item->setText(format_speed(speed));
        if (size > 0 && speed > 0) {
            // A worker may report more than it expected (video); the time left is then nil.
            const double remaining = std::max(0.0, double(size - d) / speed);
            if (QTableWidgetItem* item = table->item(row, COL_TIMELEFT))
                item->setText(format_duration(remaining));
        }
    }
    if (!active_downloads.empty())
        table->viewport()->update();
    update_status_bar();
}

void PlindorApp::_bring_to_front() {
    activateWindow();
    raise();
#ifdef Q_OS_WIN
    SetForegroundWindow(reinterpret_cast<HWND>(winId()));
#endif
}
