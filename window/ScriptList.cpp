// ScriptList's rows: a name is escaped when its row is drawn, since of a folder of 100,000
// scripts a handful are ever seen.
#include "ScriptList.h"

#include "Names.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <unordered_set>
#include <utility>

bool ScriptList::SetNames(std::vector<std::string> names)
{
    if (names_ == names)
        return false;
    if (!names_.empty() && !names.empty() && Patch(names) && names_ == names)
        return true;
    beginResetModel();
    names_ = std::move(names);
    endResetModel();
    return true;
}

bool ScriptList::Patch(const std::vector<std::string> &names)
{
    // The rows alike at both ends stay: only those between are looked up.
    const std::size_t shorter = std::min(names_.size(), names.size());
    std::size_t head = 0, tail = 0;
    while (head < shorter && names_[head] == names[head])
        ++head;
    while (tail < shorter - head
           && names_[names_.size() - 1 - tail] == names[names.size() - 1 - tail])
        ++tail;
    const std::size_t end = names.size() - tail;
    const std::unordered_set<std::string_view> kept(names.begin() + std::ptrdiff_t(head),
                                                    names.begin() + std::ptrdiff_t(end));
    const auto stays = [&kept](const std::string &name) { return kept.count(name) != 0; };
    // With no name left, the rows go all at once: a model of no names still has a row.
    if (head + tail == 0 && std::none_of(names_.begin(), names_.end(), stays))
        return false;
    for (int last = int(names_.size() - tail) - 1; last >= int(head); --last) {
        if (stays(names_[std::size_t(last)]))
            continue;
        int first = last;
        while (first > int(head) && !stays(names_[std::size_t(first - 1)]))
            --first;
        beginRemoveRows({}, first, last);
        names_.erase(names_.begin() + first, names_.begin() + last + 1);
        endRemoveRows();
        last = first;
    }
    // Both lists are in the same order: the names left are the new list with gaps.
    for (std::size_t from = head, at = head; from < end; ++from, ++at) {
        std::size_t to = from;
        while (to < end && (at == names_.size() - tail || names[to] != names_[at]))
            ++to;
        if (to == from)
            continue;
        beginInsertRows({}, int(at), int(at + (to - from)) - 1);
        names_.insert(names_.begin() + std::ptrdiff_t(at), names.begin() + std::ptrdiff_t(from),
                      names.begin() + std::ptrdiff_t(to));
        endInsertRows();
        at += to - from;
        from = to;
    }
    return true;
}

int ScriptList::rowCount(const QModelIndex &parent) const
{
    // No names give 1, three names give 3; a valid parent gives 0, since rows have no children.
    return parent.isValid() ? 0 : std::max(1, int(names_.size()));
}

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
    // The rows have no title: numbers in the hidden row header would be read out as each row's.
    if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole)
        return QStringLiteral("Имя файла");
    return {};
}
