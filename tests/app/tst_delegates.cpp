// The table's delegates, rendered into images and pressed through a real table view. They draw
// only from the roles of the cell they paint, so a plain item model stands in for the window's.
#include "app/delegates/action_delegate.h"
#include "app/delegates/color_row_delegate.h"
#include "app/delegates/name_delegate.h"
#include "app/delegates/progress_bar_delegate.h"
#include "app/delegates/status_badge_delegate.h"
#include "app/download_table_model.h"
#include "theme/icons.h"
#include "translations/translations.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolTip>
#include <QtTest>

namespace {

const QColor ROW_BG(255, 240, 200);
const QColor ROW_FG(140, 70, 0);

// A table view over a model of `rows` rows, each with the given status and, when colored, the row
// colours on every cell but the progress column's.
struct Table {
    QStandardItemModel model;
    QTableView table;
    explicit Table(const QString& status, bool colored = true, int rows = 1, bool paused = false)
        : model(rows, COLUMN_COUNT) {
        table.setModel(&model);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < COLUMN_COUNT; ++c) {
                if (c == COL_PROGRESS)
                    continue;
                auto* item = new QStandardItem(c == COL_STATUS     ? status
                                               : c == COL_FILENAME ? QStringLiteral("MMMMMM")
                                                                   : QString());
                item->setData(status, StatusRole);
                item->setData(paused, PausedRole);
                if (colored) {
                    item->setBackground(ROW_BG);
                    item->setForeground(ROW_FG);
                }
                model.setItem(r, c, item);
            }
    }
    QModelIndex index(int column, int row = 0) { return model.index(row, column); }
};

QImage render(QStyledItemDelegate& delegate, Table& row, int column, QSize size, bool selected) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font = row.table.font();
    font.setPixelSize(20);
    font.setBold(true);
    painter.setFont(font);
    QStyleOptionViewItem option;
    option.initFrom(row.table.viewport());
    option.widget = &row.table;
    option.rect = QRect(QPoint(0, 0), size);
    option.font = font;
    option.fontMetrics = QFontMetrics(font);
    option.state = QStyle::State_Enabled | QStyle::State_Active;
    if (selected)
        option.state |= QStyle::State_Selected;
    delegate.paint(&painter, option, row.index(column));
    return image;
}

// The table shown at the window's row height, with an action delegate in the first column.
ActionDelegate* show_with_actions(QTableView& table) {
    table.verticalHeader()->setDefaultSectionSize(42);
    table.setColumnWidth(0, 150);
    table.setSelectionBehavior(QAbstractItemView::SelectRows);
    auto* delegate = new ActionDelegate(&table);
    table.setItemDelegateForColumn(0, delegate);
    table.show();
    return QTest::qWaitForWindowExposed(&table) ? delegate : nullptr;
}

bool has_color(const QImage& image, const QColor& color, const QRect& area) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y).rgb() == color.rgb())
                return true;
    return false;
}

} // namespace

class DelegatesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { set_current_language(QStringLiteral("en")); }
    void row_colors_data();
    void row_colors();
    void cell_without_colors_keeps_style_painting();
    void badge_colors_data();
    void badge_colors();
    void badge_width_is_capped();
    void action_geometry();
    void presses_data();
    void presses();
    void double_click_triggers_once();
    void play_icon_only_when_paused_data();
    void play_icon_only_when_paused();
    void actions_not_allowed_do_nothing();
    void icons_name_their_actions();
    void badge_fits_its_label();
    void selected_fill_from_the_model();
    void failure_reason_under_the_name();
    void progress_bar_data();
    void progress_bar();
    void busy_bar_moves_in_a_table();
};

void DelegatesTest::row_colors_data() {
    QTest::addColumn<bool>("selected");
    QTest::newRow("unselected") << false;
    QTest::newRow("selected") << true;
}

void DelegatesTest::row_colors() {
    QFETCH(bool, selected);
    Table row(QStringLiteral("Downloading"));
    ColorRowDelegate delegate;
    const QImage image = render(delegate, row, 1, QSize(200, 41), selected);
    const QColor expected = selected ? ROW_BG.darker(115) : ROW_BG;
    QCOMPARE(image.pixelColor(1, 1).rgb(), expected.rgb());
    QCOMPARE(image.pixelColor(198, 39).rgb(), expected.rgb());
    // The content is drawn unselected: in the row's text colour, never the highlight's.
    QVERIFY(has_color(image, ROW_FG, image.rect()));
    const QColor highlight = row.table.palette().color(QPalette::Highlight);
    QVERIFY(!has_color(image, highlight, image.rect()));
}

void DelegatesTest::cell_without_colors_keeps_style_painting() {
#ifdef Q_OS_WIN
    QSKIP("the Windows style draws its selection from the system theme, not the palette's highlight");
#endif
    Table row(QStringLiteral("Downloading"), false);
    ColorRowDelegate delegate;
    const QImage selected = render(delegate, row, 1, QSize(200, 41), true);
    // No row colour: the style's own selection look stays.
    const QColor highlight = row.table.palette().color(QPalette::Highlight);
    QCOMPARE(selected.pixelColor(1, 20).rgb(), highlight.rgb());
}

void DelegatesTest::badge_colors_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<QColor>("badge");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<QString>("activity"); // what a running row moving no data says instead
    QTest::newRow("Completed") << "Completed" << QColor("#2ea843") << false << QString();
    QTest::newRow("Downloading") << "Downloading" << QColor("#0078d7") << false << QString();
    QTest::newRow("Waiting") << "Waiting..." << QColor("#f59e0b") << false << QString();
    QTest::newRow("Queued") << "Queued" << QColor("#f59e0b") << false << QString();
    QTest::newRow("Paused") << "Paused" << QColor("#6b7280") << false << QString();
    QTest::newRow("Error") << "Error" << QColor("#d93025") << false << QString();
    QTest::newRow("unknown") << "Stalled" << QColor("#9ca3af") << false << QString();
    QTest::newRow("Paused, selected") << "Paused" << QColor("#6b7280") << true << QString();
    QTest::newRow("Downloading, still connecting")
        << "Downloading" << QColor("#f59e0b") << false << "Connecting...";
}

void DelegatesTest::badge_colors() {
    QFETCH(QString, status);
    QFETCH(QColor, badge);
    QFETCH(bool, selected);
    QFETCH(QString, activity);
    Table row(status);
    if (!activity.isEmpty()) {
        row.model.setData(row.index(COL_STATUS), activity, BadgeTextRole);
        row.model.setData(row.index(COL_STATUS), QStringLiteral("Waiting..."), BadgeStatusRole);
    }
    StatusBadgeDelegate delegate;
    const QSize cell(105, 41);
    const QImage image = render(delegate, row, 3, cell, selected);
    // Row fill at the corners, darker when selected; the pill keeps its colour either way.
    QCOMPARE(image.pixelColor(0, 0).rgb(), (selected ? ROW_BG.darker(115) : ROW_BG).rgb());
    const int top = (41 - 22) / 2;
    QCOMPARE(image.pixelColor(cell.width() / 2, top + 1).rgb(), badge.rgb());
    // White text somewhere inside the pill.
    QVERIFY(has_color(image, Qt::white, QRect(4, top, cell.width() - 8, 22)));
    // Nothing drawn above or below the 22-pixel pill.
    QCOMPARE(image.pixelColor(cell.width() / 2, top - 1).rgb(), image.pixelColor(0, 0).rgb());
    QCOMPARE(image.pixelColor(cell.width() / 2, top + 22).rgb(), image.pixelColor(0, 0).rgb());
}

void DelegatesTest::badge_width_is_capped() {
    // An empty status: a 22 x 22 circle with no text.
    Table empty(QString{});
    StatusBadgeDelegate delegate;
    QImage image = render(delegate, empty, 3, QSize(105, 41), false);
    const QColor grey("#9ca3af");
    QCOMPARE(image.pixelColor(52, 20).rgb(), grey.rgb());
    QCOMPARE(image.pixelColor(52 - 13, 20).rgb(), ROW_BG.rgb());
    QCOMPARE(image.pixelColor(52 + 13, 20).rgb(), ROW_BG.rgb());
    QVERIFY(!has_color(image, Qt::white, image.rect()));

    // A narrowed column: the pill is at most the cell width minus 8 (4 pixels free each side).
    Table narrow(QStringLiteral("Downloading"));
    image = render(delegate, narrow, 3, QSize(40, 41), false);
    QCOMPARE(image.pixelColor(3, 20).rgb(), ROW_BG.rgb());
    QCOMPARE(image.pixelColor(36, 20).rgb(), ROW_BG.rgb());
    QVERIFY(has_color(image, QColor("#0078d7"), QRect(5, 15, 30, 10)));
}

void DelegatesTest::action_geometry() {
    const QRect cell(0, 100, 150, 41);
    const auto areas = ActionDelegate::click_areas(cell);
    const auto icons = ActionDelegate::icon_rects(cell);
    const int lefts[4] = {10, 43, 76, 109};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(areas[i], QRect(lefts[i], 108, 24, 24));
        QCOMPARE(icons[i], QRect(lefts[i] + 3, 111, 18, 18));
    }
    QCOMPARE(areas[3].right(), 132);
    // Offsets follow the cell's own position.
    QCOMPARE(ActionDelegate::click_areas(QRect(5, 7, 150, 42))[1].topLeft(), QPoint(48, 16));
}

void DelegatesTest::presses_data() {
    QTest::addColumn<int>("dx");
    QTest::addColumn<int>("dy");
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("signal"); // empty: nothing emitted, the row gets selected
    const int left = int(Qt::LeftButton), right = int(Qt::RightButton), middle = int(Qt::MiddleButton);
    QTest::newRow("pause area left edge") << 10 << 8 << left << "pause";
    QTest::newRow("folder area middle") << 55 << 20 << left << "folder";
    QTest::newRow("folder area bottom right corner") << 66 << 31 << left << "folder";
    QTest::newRow("retry, right button: the menu's, not the icon's") << 80 << 12 << right << "";
    QTest::newRow("delete, middle button") << 132 << 20 << middle << "delete";
    QTest::newRow("gap after pause") << 34 << 20 << left << "";
    QTest::newRow("gap before folder") << 42 << 20 << left << "";
    QTest::newRow("past x+132") << 133 << 20 << left << "";
    QTest::newRow("above the areas") << 20 << 7 << left << "";
    QTest::newRow("left of pause") << 9 << 20 << left << "";
}

void DelegatesTest::presses() {
    QFETCH(int, dx);
    QFETCH(int, dy);
    QFETCH(int, button);
    QFETCH(QString, signal);
    Table rows(QStringLiteral("Downloading"), false, 4);
    QTableView& table = rows.table;
    table.verticalHeader()->setDefaultSectionSize(42);
    table.setColumnWidth(0, 150);
    table.setSelectionBehavior(QAbstractItemView::SelectRows);
    table.setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto* delegate = new ActionDelegate(&table);
    table.setItemDelegateForColumn(0, delegate);
    table.resize(900, 300);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    table.selectRow(0);

    QSignalSpy pause(delegate, &ActionDelegate::pauseClicked),
        folder(delegate, &ActionDelegate::folderClicked), retry(delegate, &ActionDelegate::retryClicked),
        remove(delegate, &ActionDelegate::deleteClicked);
    const QRect cell = table.visualRect(table.model()->index(2, 0));
    QCOMPARE(cell.height(), 41); // a 42-pixel row less its grid line
    QTest::mousePress(table.viewport(), Qt::MouseButton(button), {}, cell.topLeft() + QPoint(dx, dy));

    const QMap<QString, QSignalSpy*> spies{
        {"pause", &pause}, {"folder", &folder}, {"retry", &retry}, {"delete", &remove}};
    for (auto it = spies.begin(); it != spies.end(); ++it) {
        const int expected = it.key() == signal ? 1 : 0;
        QCOMPARE(it.value()->count(), expected);
        if (expected)
            QCOMPARE(it.value()->first().first().toInt(), 2);
    }
    const QModelIndexList selected = table.selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().row(), signal.isEmpty() && button != int(Qt::MiddleButton) ? 2 : 0);
}

void DelegatesTest::double_click_triggers_once() {
    Table row(QStringLiteral("Downloading"), false);
    QTableView& table = row.table;
    ActionDelegate* delegate = show_with_actions(table);
    QVERIFY(delegate);
    QSignalSpy folder(delegate, &ActionDelegate::folderClicked);
    const QRect cell = table.visualRect(table.model()->index(0, 0));
    QTest::mouseDClick(table.viewport(), Qt::LeftButton, {}, cell.topLeft() + QPoint(50, 20));
    QCOMPARE(folder.count(), 1);
}

void DelegatesTest::play_icon_only_when_paused_data() {
    // The model sets PausedRole for the status key "Paused" only, ActionsRole by what the download
    // allows and DarkThemeRole by the theme (tst_table_model).
    QTest::addColumn<bool>("play");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("paused") << true << false << true;
    QTest::newRow("not paused") << false << false << true;
    QTest::newRow("paused, dark theme") << true << true << true;
    QTest::newRow("finished: pause drawn disabled") << false << false << false;
}

void DelegatesTest::play_icon_only_when_paused() {
    QFETCH(bool, play);
    QFETCH(bool, dark);
    QFETCH(bool, allowed);
    Table row(play ? QStringLiteral("Paused") : QStringLiteral("Downloading"), true, 1, play);
    row.model.setData(row.index(0), dark, DarkThemeRole);
    row.model.setData(row.index(0), allowed ? int(CanPause | CanRetry) : 0, ActionsRole);
    ActionDelegate delegate;
    const QImage image = render(delegate, row, 0, QSize(150, 41), false);
    // An action that does not apply is drawn faint, in either theme.
    const auto icon_image = [&](const char* name, bool dark_set, bool faint) {
        QImage expected(QSize(150, 41), QImage::Format_ARGB32);
        expected.fill(ROW_BG);
        QPainter p(&expected);
        if (faint)
            p.setOpacity(ActionDelegate::DISABLED_OPACITY);
        qlr_icon(name, dark_set).paint(&p, ActionDelegate::icon_rects(QRect(0, 0, 150, 41))[0]);
        return expected.copy(13, 11, 18, 18);
    };
    const QImage shown = image.copy(13, 11, 18, 18);
    QCOMPARE(shown == icon_image("play", dark, !allowed), play);
    QCOMPARE(shown == icon_image("pause", dark, !allowed), !play);
    QVERIFY(shown != icon_image(play ? "play" : "pause", dark, allowed));
    QVERIFY(shown != icon_image(play ? "play" : "pause", !dark, !allowed));
    // The folder and the row's remove icon come from the same family.
    QCOMPARE(
        image.copy(46, 11, 18, 18) ==
            [&] {
                QImage expected(QSize(150, 41), QImage::Format_ARGB32);
                expected.fill(ROW_BG);
                QPainter p(&expected);
                qlr_icon("folder", dark).paint(&p, ActionDelegate::icon_rects(QRect(0, 0, 150, 41))[1]);
                return expected.copy(46, 11, 18, 18);
            }(),
        true);
}

void DelegatesTest::actions_not_allowed_do_nothing() {
    // A finished row: no pause, and its retry asks first (the window's part); here nothing is allowed
    // but the folder and removal.
    Table rows(QStringLiteral("Completed"), false, 2);
    for (int c = 0; c < COLUMN_COUNT; ++c)
        if (QStandardItem* item = rows.model.item(1, c))
            item->setData(0, ActionsRole);
    QTableView& table = rows.table;
    ActionDelegate* delegate = show_with_actions(table);
    QVERIFY(delegate);
    table.selectRow(0);
    QSignalSpy pause(delegate, &ActionDelegate::pauseClicked), retry(delegate, &ActionDelegate::retryClicked),
        folder(delegate, &ActionDelegate::folderClicked);
    const QRect cell = table.visualRect(table.model()->index(1, 0));
    for (int dx : {20, 86})
        QTest::mousePress(table.viewport(), Qt::LeftButton, {}, cell.topLeft() + QPoint(dx, 20));
    QCOMPARE(pause.count() + retry.count(), 0);
    // The press was taken: the selection stays.
    QCOMPARE(table.selectionModel()->selectedRows().first().row(), 0);
    QTest::mousePress(table.viewport(), Qt::LeftButton, {}, cell.topLeft() + QPoint(55, 20));
    QCOMPARE(folder.count(), 1);
}

void DelegatesTest::icons_name_their_actions() {
    Table rows(QStringLiteral("Paused"), false, 1, true);
    QTableView& table = rows.table;
    QVERIFY(show_with_actions(table));
    const QRect cell = table.visualRect(table.model()->index(0, 0));
    const std::pair<int, QString> expected[] = {
        {20, "Resume"}, {55, "Open folder"}, {86, "Retry"}, {120, "Remove"}};
    for (const auto& [dx, text] : expected) {
        const QPoint pos = cell.topLeft() + QPoint(dx, 20);
        QHelpEvent help(QEvent::ToolTip, pos, table.viewport()->mapToGlobal(pos));
        QApplication::sendEvent(table.viewport(), &help);
        QTRY_COMPARE(QToolTip::text(), text);
    }
}

void DelegatesTest::badge_fits_its_label() {
    // The pill is measured in the bold font it is drawn in: a cell just wide enough shows the whole
    // label; a narrower one keeps 4 pixels free each side and cuts the label short.
    set_current_language(QStringLiteral("de"));
    Table row(QStringLiteral("Downloading"));
    StatusBadgeDelegate delegate;
    QFont drawn = row.table.font();
    drawn.setBold(true);
    drawn.setPointSize(8);
    const QString label = _status_label(QStringLiteral("Downloading"));
    const int needed =
        StatusBadgeDelegate::badge_width(label, StatusBadgeDelegate::badge_font(row.table.font()));
    QVERIFY(needed >= QFontMetrics(drawn).horizontalAdvance(label) + 22);
    QImage image = render(delegate, row, 3, QSize(needed + 8, 41), false);
    const QColor blue("#0078d7");
    QCOMPARE(image.pixelColor(4 + 6, 20).rgb(), blue.rgb());
    QCOMPARE(image.pixelColor(needed + 8 - 4 - 7, 20).rgb(), blue.rgb());
    QCOMPARE(image.pixelColor(2, 20).rgb(), ROW_BG.rgb());
    QCOMPARE(image.pixelColor(needed + 8 - 2, 20).rgb(), ROW_BG.rgb());
    set_current_language(QStringLiteral("en"));
}

void DelegatesTest::selected_fill_from_the_model() {
    // The dark theme names its own fill for selected rows; the light theme darkens the row colour.
    Table row(QStringLiteral("Completed"));
    const QColor chosen("#234230");
    row.model.item(0, 1)->setData(chosen, SelectedBackgroundRole);
    ColorRowDelegate delegate;
    QCOMPARE(render(delegate, row, 1, QSize(200, 41), true).pixelColor(1, 1).rgb(), chosen.rgb());
    QCOMPARE(render(delegate, row, 1, QSize(200, 41), false).pixelColor(1, 1).rgb(), ROW_BG.rgb());
}

void DelegatesTest::failure_reason_under_the_name() {
    Table row(QStringLiteral("Error"));
    NameDelegate delegate;
    const QSize size(260, 41);
    const QImage plain = render(delegate, row, COL_FILENAME, size, false);
    row.model.item(0, COL_FILENAME)->setData(QStringLiteral("The connection was lost"), DetailRole);
    const QImage with_reason = render(delegate, row, COL_FILENAME, size, false);
    // Without a reason the name sits in the middle; with one, it moves up and the reason fills the
    // lower half, in the row's text colour.
    QVERIFY(has_color(plain, ROW_FG, QRect(0, 14, 260, 13)));
    QVERIFY(!has_color(plain, ROW_FG, QRect(0, 32, 260, 8)));
    QVERIFY(has_color(with_reason, ROW_FG, QRect(0, 3, 260, 16)));
    QVERIFY(has_color(with_reason, ROW_FG, QRect(0, 23, 260, 16)));
}

void DelegatesTest::progress_bar_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("value");
    QTest::addColumn<QColor>("chunk");
    QTest::addColumn<QColor>("background");
    QTest::newRow("downloading 50") << "Downloading" << 50 << QColor("#0078d7") << QColor("#e8e8e8");
    QTest::newRow("completed 100") << "Completed" << 100 << QColor("#2ea843") << QColor("#d4f5da");
    QTest::newRow("paused 40") << "Paused" << 40 << QColor("#888888") << QColor("#e0e0e0");
    QTest::newRow("error keeps value") << "Error" << 60 << QColor("#d93025") << QColor("#ffd6d3");
    QTest::newRow("unknown status") << "Stalled" << 30 << QColor("#0078d7") << QColor("#e8e8e8");
}

void DelegatesTest::progress_bar() {
    QFETCH(QString, status);
    QFETCH(int, value);
    QFETCH(QColor, chunk);
    QFETCH(QColor, background);
    Table row(status, false);
    row.model.setData(row.index(COL_PROGRESS), QVariant::fromValue(ProgressBarState{false, value, status}),
                      ProgressRole);
    QTableView& table = row.table;
    ProgressBarDelegate delegate;
    QImage image(120, 41, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.initFrom(&table);
        option.rect = image.rect();
        option.widget = &table;
        delegate.paint(&painter, option, row.index(COL_PROGRESS));
    }
    // Margins 8 vertical, 6 horizontal: the bar spans x 6..113, y 8..32.
    const int mid = 20;
    QCOMPARE(image.pixelColor(60, 3).rgb(), QColor(Qt::white).rgb());
    QCOMPARE(image.pixelColor(2, mid).rgb(), QColor(Qt::white).rgb());
    QCOMPARE(image.pixelColor(6 + 10, mid - 5).rgb(),
             chunk.rgb()); // near the left: always filled (value >= 30)
    if (value < 100)
        QCOMPARE(image.pixelColor(113 - 10, mid - 5).rgb(), background.rgb());
    else
        QCOMPARE(image.pixelColor(113 - 10, mid - 5).rgb(), chunk.rgb());

    // A busy bar shows chunk colour somewhere, and no percentage.
    ProgressBarState busy{true, 0, status};
    QImage busy_image(120, 41, QImage::Format_ARGB32);
    busy_image.fill(Qt::white);
    {
        QPainter painter(&busy_image);
        delegate.paint_bar(&painter, busy_image.rect(), busy);
    }
    QVERIFY(has_color(busy_image, chunk, QRect(6, 8, 108, 25)));
    QVERIFY(has_color(busy_image, background, QRect(6, 8, 108, 25)));
}

void DelegatesTest::busy_bar_moves_in_a_table() {
    Table row(QStringLiteral("Downloading"), false);
    row.model.setData(row.index(COL_PROGRESS),
                      QVariant::fromValue(ProgressBarState{true, 0, QStringLiteral("Downloading")}),
                      ProgressRole);
    QTableView& table = row.table;
    table.verticalHeader()->setDefaultSectionSize(42);
    table.setColumnWidth(4, 120);
    auto* delegate = new ProgressBarDelegate(&table);
    table.setItemDelegateForColumn(4, delegate);
    table.resize(900, 200);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    const QRect cell = table.visualRect(table.model()->index(0, 4));
    const QImage first = table.viewport()->grab(cell).toImage();
    // The style's animation repaints the cell by itself: no refresh tick is involved here.
    QTRY_VERIFY_WITH_TIMEOUT(table.viewport()->grab(cell).toImage() != first, 2000);
}

QTEST_MAIN(DelegatesTest)
#include "tst_delegates.moc"
