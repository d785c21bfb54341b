// The window's widgets, the table filled from the records, the 200 ms progress refresh and the
// status line.
#include "app/plindor_app.h"

#include "app/delegates/action_delegate.h"
#include "app/delegates/color_row_delegate.h"
#include "app/delegates/progress_bar_delegate.h"
#include "app/delegates/status_badge_delegate.h"
#include "app/download_table_model.h"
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
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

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

    _model = new DownloadTableModel(_downloads, this);
    _table = new QTableView(central);
    _table->setModel(_model);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int c = 0; c < COLUMN_COUNT; ++c)
        if (const int width = DownloadTableModel::column_width(c); width > 0)
            _table->setColumnWidth(c, width);
    _table->horizontalHeader()->setSectionResizeMode(COL_FILENAME, QHeaderView::Stretch);
    QHeaderView* vertical = _table->verticalHeader();
    vertical->setMinimumSectionSize(1);
    vertical->setDefaultSectionSize(ROW_HEIGHT);
    vertical->setSectionResizeMode(QHeaderView::Fixed);

    auto* actions = new ActionDelegate(this);
    auto* badges = new StatusBadgeDelegate(this);
    auto* rows = new ColorRowDelegate(this);
    auto* bars = new ProgressBarDelegate(this);
    _table->setItemDelegateForColumn(COL_ACTIONS, actions);
    _table->setItemDelegateForColumn(COL_STATUS, badges);
    for (int c : {COL_FILENAME, COL_SIZE, COL_SPEED, COL_TIMELEFT, COL_DURATION, COL_DATE})
        _table->setItemDelegateForColumn(c, rows);
    _table->setItemDelegateForColumn(COL_PROGRESS, bars);
    connect(actions, &ActionDelegate::pauseClicked, this, &PlindorApp::toggle_pause);
    connect(actions, &ActionDelegate::folderClicked, this, &PlindorApp::open_folder_for_row);
    connect(actions, &ActionDelegate::retryClicked, this, &PlindorApp::retry_download_for_row);
    connect(actions, &ActionDelegate::deleteClicked, this, [this](int row) { delete_selected_rows(row); });

    status_label = new QLabel(central);
    status_label->setTextFormat(Qt::PlainText);
    status_label->setFixedHeight(26);
    status_label->setStyleSheet(QStringLiteral("background-color: #e8eaed; color: #444; padding: 0 10px; "
                                               "font-size: 12px; border-top: 1px solid #d0d0d0;"));
    layout->addWidget(_table);
    layout->addWidget(status_label);
    setCentralWidget(central);

    setup_tray_icon();
    update_status_bar();

    progress_timer = new QTimer(this);
    progress_timer->setInterval(REFRESH_INTERVAL_MS);
    connect(progress_timer, &QTimer::timeout, this, &PlindorApp::refresh_progress);
    progress_timer->start();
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

void PlindorApp::update_status_bar() {
    StatusLineCounts counts;
    counts.total = int(_downloads.size());
    counts.completed = _downloads.count(DownloadStatus::Completed);
    counts.failed = _downloads.count(DownloadStatus::Error);
    counts.active = int(_downloads.active().size());
    const double now = now_seconds();
    for (DownloadId id : _downloads.active()) {
        const DownloadEntry* entry = _downloads.find(id);
        if (!entry || !entry->worker)
            continue;
        const double start = entry->worker->start_time;
        if (start != 0 && now - start > 0)
            counts.speed += double(entry->worker->total_downloaded) / (now - start);
    }
    const StatusLineWords words{_t(QStringLiteral("sb_downloading")), _t(QStringLiteral("sb_completed")),
                                _t(QStringLiteral("sb_error")),       _t(QStringLiteral("sb_total")),
                                _t(QStringLiteral("sb_items")),       _t(QStringLiteral("sb_speed")),
                                _t(QStringLiteral("sb_ready"))};
    status_label->setText(QStringLiteral("  ") + status_line_text(counts, words));
}

void PlindorApp::refresh_progress() {
    const std::vector<DownloadId> ids = _downloads.active();
    const double now = now_seconds();
    for (DownloadId id : ids) {
        const DownloadEntry* entry = _downloads.find(id);
        if (!entry || !entry->worker)
            continue;
        // Written by the worker thread; each read is one atomic value.
        const DownloadWorker* worker = entry->worker;
        const std::int64_t d = worker->total_downloaded;
        const std::int64_t size = worker->file_size;
        const double start = worker->start_time;

        ProgressState progress = entry->progress;
        if (size > 0) {
            progress.busy = false;
            progress.value = int(std::min<double>(99.0, double(d) / double(size) * 100.0));
        } else {
            progress.busy = true;
        }
        const double elapsed = now - start;
        if (start != 0 && elapsed > 0 && d > 0) {
            const double speed = double(d) / elapsed;
            progress.speed = format_speed(speed);
            if (size > 0 && speed > 0) {
                // A worker may report more than it expected (video); the time left is then nil.
                progress.time_left = format_duration(std::max(0.0, double(size - d) / speed));
            }
        }
        // Only a row whose cells change is repainted.
        _downloads.set_progress(id, progress);
    }
    update_status_bar();
}

void PlindorApp::_bring_to_front() {
    activateWindow();
    raise();
#ifdef Q_OS_WIN
    SetForegroundWindow(reinterpret_cast<HWND>(winId()));
#endif
}
