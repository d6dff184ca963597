// ScriptList's rows: the names are escaped when a row is drawn, not when the list fills, since
// of a folder of 100,000 scripts a handful are ever seen.
#include "ScriptList.h"

#include "Names.h"

#include <QByteArray>

#include <algorithm>
#include <utility>

// Keeps the names as raw bytes and turns them into text only when a view asks. SetNames replaces
// the whole list between the two reset calls, so views drop their old indexes. An empty list still
// has one row, which rowCount reports and data answers with an empty name.
void ScriptList::SetNames(std::vector<std::string> names)
{
    beginResetModel();
    names_ = std::move(names);
    endResetModel();
}

int ScriptList::rowCount(const QModelIndex &parent) const
{
    // No names give 1, three names give 3; a valid parent gives 0, since rows have no children.
    return parent.isValid() ? 0 : std::max(1, int(names_.size()));
}

int ScriptList::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 1; }

QVariant ScriptList::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() != 0)
        return {};
    const std::size_t row = std::size_t(index.row());
    const std::string none;
    // Row 0 of an empty list lands on none. Both operands are const strings, so the reference
    // binds without copying.
    const std::string &name = row < names_.size() ? names_[row] : none;
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(rt::Visible(name));
    case Qt::ToolTipRole:
        return name.empty() ? QVariant() : QVariant(QString::fromStdString(rt::Visible(name)));
    case NameRole:
        // Unescaped bytes, unlike the two roles above, so the name still matches the file.
        return QByteArray::fromStdString(name);
    default:
        return {};
    }
}

QVariant ScriptList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole)
        return header_;
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool ScriptList::setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                               int role)
{
    if (orientation != Qt::Horizontal || section != 0
        || (role != Qt::DisplayRole && role != Qt::EditRole))
        return false;
    // Either role sets the one title, which headerData returns for DisplayRole alone.
    header_ = value.toString();
    emit headerDataChanged(orientation, section, section);
    return true;
}

Qt::ItemFlags ScriptList::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // No ItemIsEditable: a name is never changed in the list.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
