#pragma once
#include <QSortFilterProxyModel>

// The table as the view shows it: sorted by the column the user picked (by SortRole, so sizes and
// speeds sort as numbers), and filtered to the downloads whose name or address holds the filter
// text. Unsorted, it keeps the list's order, newest first. Every row it shows still carries the
// download's id (IdRole), which is what the window acts on.
class DownloadFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit DownloadFilterModel(QObject* parent = nullptr);

    void set_filter_text(const QString& text);
    QString filter_text() const { return _text; }

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

private:
    QString _text;
};
