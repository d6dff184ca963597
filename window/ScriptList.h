// ScriptList: the folder's scripts as the list's model, one name a row in one column.
#pragma once

#include <QAbstractListModel>

#include <string>
#include <vector>

class ScriptList : public QAbstractListModel {
    Q_OBJECT

public:
    // A row's name as the folder's bytes (a QByteArray): what the button converts. The display
    // role holds the name with escapes, so that no two names look alike; the tool tip, the same
    // whole name, for a row too narrow to show it.
    static constexpr int NameRole = Qt::UserRole;

    using QAbstractListModel::QAbstractListModel;

    // The rows become these names, in this order; no names leaves one empty row. The rows of
    // names that stay are kept, with the current row and the selection: the others are
    // removed and inserted, a run of neighbours at a time. Returns whether any row changed.
    bool SetNames(std::vector<std::string> names);
    // The number of names (the one empty row of no names is none).
    int Names() const { return int(names_.size()); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // The column's title, "Имя файла"; the rows have none.
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    // Removes the rows of names gone and inserts those of new names, in runs; false, with
    // nothing changed, when no name stays.
    bool Patch(const std::vector<std::string> &names);

    std::vector<std::string> names_;
};
