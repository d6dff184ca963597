// What assistive technologies learn of the main window: a frame with an announcer, and a list
// without hidden row headers whose current cell takes the focus with the list.
#include "Accessibility.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QHeaderView>
#include <QPointer>
#include <QString>
#include <QTableView>
#include <QWidget>

#include <utility>

namespace {

const char kMainWindowProperty[] = "cgi_lf_main_window";
const char kAnnouncerName[] = "cgi_lf_announcer";

// The announcer is no widget: nothing of it is drawn, it takes no focus and no place.
class Announcer : public QObject {
public:
    explicit Announcer(QObject *window) : QObject(window) { setObjectName(kAnnouncerName); }
    QString text;
    bool shown = false;
};

Announcer *AnnouncerOf(const QObject *window)
{
    return dynamic_cast<Announcer *>(
        window->findChild<QObject *>(kAnnouncerName, Qt::FindDirectChildrenOnly));
}

// A notification: a screen reader speaks one when it shows, whatever has the focus.
class AnnouncerInterface : public QAccessibleObject {
public:
    explicit AnnouncerInterface(Announcer *announcer) : QAccessibleObject(announcer) {}

    QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(object()->parent());
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invisible = !static_cast<const Announcer *>(object())->shown;
        return state;
    }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? static_cast<const Announcer *>(object())->text : QString();
    }
};

// The main window as a frame (a plain QWidget is a "filler" to AT-SPI), named by its title as
// QAccessibleWidget names every window, with the announcer after its widgets.
class MainWindowInterface : public QAccessibleWidget {
public:
    explicit MainWindowInterface(QWidget *window) : QAccessibleWidget(window, QAccessible::Window)
    {
    }

    int childCount() const override
    {
        return QAccessibleWidget::childCount() + (AnnouncerOf(object()) ? 1 : 0);
    }
    QAccessibleInterface *child(int index) const override
    {
        if (Announcer *announcer = AnnouncerOf(object());
            announcer && index == QAccessibleWidget::childCount())
            return QAccessible::queryAccessibleInterface(announcer);
        return QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (child && child->object() && child->object() == AnnouncerOf(object()))
            return QAccessibleWidget::childCount();
        return QAccessibleWidget::indexOfChild(child);
    }
};

// A cell, or a column header (row -1), of a ListTable (below). Made when asked for, and kept
// (the cache hands out its id) until the model changes.
class ListCell : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    ListCell(QTableView *view, int row, int column) : view_(view), row_(row), column_(column) {}

    bool isValid() const override
    {
        return view_ && view_->model() && column_ < view_->model()->columnCount()
            && row_ < view_->model()->rowCount();
    }
    QObject *object() const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(view_);
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !isValid())
            return QString();
        if (row_ < 0)
            return view_->model()->headerData(column_, Qt::Horizontal).toString();
        return view_->model()->data(Index()).toString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        if (!isValid())
            return QRect();
        const QRect r = Local();
        const QWidget *drawn = row_ < 0 ? view_->horizontalHeader()->viewport() : view_->viewport();
        return QRect(drawn->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override
    {
        return row_ < 0 ? QAccessible::ColumnHeader : QAccessible::Cell;
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invalid = !isValid();
        if (state.invalid)
            return state;
        const QRect shown
            = row_ < 0 ? view_->horizontalHeader()->rect() : view_->viewport()->rect();
        state.invisible = !view_->isVisible() || !Local().intersects(shown);
        state.offscreen = state.invisible;
        if (row_ >= 0) {
            state.focusable = true;
            state.selectable = true;
            state.selected = isSelected();
            state.focused = view_->hasFocus() && view_->currentIndex() == Index();
        }
        return state;
    }
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        return t == QAccessible::TableCellInterface && row_ >= 0
            ? static_cast<QAccessibleTableCellInterface *>(this)
            : nullptr;
    }

    bool isSelected() const override
    {
        return isValid() && row_ >= 0 && view_->selectionModel()
            && view_->selectionModel()->isSelected(Index());
    }
    QList<QAccessibleInterface *> columnHeaderCells() const override
    {
        // Made anew for each call, as Qt's own cells do: the caller registers it (AT-SPI's
        // bridge does) or deletes it.
        return {new ListCell(view_, -1, column_)};
    }
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return parent(); }

private:
    QModelIndex Index() const { return view_->model()->index(row_, column_, view_->rootIndex()); }
    // Where the cell is drawn, in its viewport's coordinates (the header's for a header).
    QRect Local() const
    {
        const QHeaderView *header = view_->horizontalHeader();
        return row_ < 0 ? QRect(header->sectionViewportPosition(column_), 0,
                                header->sectionSize(column_), header->height())
                        : view_->visualRect(Index());
    }

    QPointer<QTableView> view_;
    int row_;
    int column_;
};

// The main window's tables, as Qt's own table interface shows them but without the row
// headers: Qt counts a table view's vertical header among the table's children even when it is
// hidden, so that a screen reader reads hidden row numbers ("1", "2", ...) as each row's
// header. The children are the column headers, then the cells row by row.
class ListTable : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit ListTable(QTableView *view) : QAccessibleWidget(view, QAccessible::Table) {}
    ~ListTable() override { Forget(); }

    QTableView *View() const { return static_cast<QTableView *>(widget()); }
    // The child index of a cell (row -1: a column header) in this table's numbering.
    int IndexOf(int row, int column) const { return (row + 1) * columnCount() + column; }

    // QAccessibleInterface
    int childCount() const override { return (rowCount() + 1) * columnCount(); }
    QAccessibleInterface *child(int index) const override
    {
        const int columns = columnCount();
        if (index < 0 || columns == 0)
            return nullptr;
        if (index < childCount())
            return Cell(index / columns - 1, index % columns);
        // Past the end: an index in the numbering of Qt's own table interface, which Qt's
        // views put in their events and Qt resolves before UpdateHandler renumbers them.
        // Answered, so that Qt does not warn of a child it cannot make.
        const int row = index / (columns + 1) - 1;
        const int column = index % (columns + 1) - 1;
        return row < rowCount() && column >= 0 ? Cell(row, column) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const auto *cell
            = child && child->parent() == this ? dynamic_cast<const ListCell *>(child) : nullptr;
        return cell ? IndexOf(cell->rowIndex(), cell->columnIndex()) : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QHeaderView *header = View()->horizontalHeader();
        const QPoint inHeader = header->viewport()->mapFromGlobal(QPoint(x, y));
        if (header->viewport()->rect().contains(inHeader)) {
            const int column = header->logicalIndexAt(inHeader);
            return column >= 0 ? Cell(-1, column) : nullptr;
        }
        const QModelIndex index = View()->indexAt(View()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? Cell(index.row(), index.column()) : nullptr;
    }
    QAccessibleInterface *focusChild() const override
    {
        const QModelIndex current = View()->currentIndex();
        return current.isValid() ? Cell(current.row(), current.column()) : nullptr;
    }
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // QAccessibleTableInterface
    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override
    {
        const bool inside = row >= 0 && row < rowCount() && column >= 0 && column < columnCount();
        return inside ? Cell(row, column) : nullptr;
    }
    int selectedCellCount() const override { return int(Selected().size()); }
    QList<QAccessibleInterface *> selectedCells() const override
    {
        QList<QAccessibleInterface *> cells;
        for (const QModelIndex &index : Selected())
            cells.append(Cell(index.row(), index.column()));
        return cells;
    }
    QString columnDescription(int column) const override
    {
        return View()->model() ? View()->model()->headerData(column, Qt::Horizontal).toString()
                               : QString();
    }
    QString rowDescription(int) const override { return QString(); }
    int selectedColumnCount() const override { return int(selectedColumns().size()); }
    int selectedRowCount() const override { return int(selectedRows().size()); }
    int columnCount() const override
    {
        return View()->model() ? View()->model()->columnCount() : 0;
    }
    int rowCount() const override { return View()->model() ? View()->model()->rowCount() : 0; }
    QList<int> selectedColumns() const override
    {
        QList<int> columns;
        if (const QItemSelectionModel *selection = View()->selectionModel())
            for (const QModelIndex &index : selection->selectedColumns())
                columns.append(index.column());
        return columns;
    }
    QList<int> selectedRows() const override
    {
        QList<int> rows;
        if (const QItemSelectionModel *selection = View()->selectionModel())
            for (const QModelIndex &index : selection->selectedRows())
                rows.append(index.row());
        return rows;
    }
    bool isColumnSelected(int column) const override
    {
        return View()->selectionModel()
            && View()->selectionModel()->isColumnSelected(column, View()->rootIndex());
    }
    bool isRowSelected(int row) const override
    {
        return View()->selectionModel()
            && View()->selectionModel()->isRowSelected(row, View()->rootIndex());
    }
    // A selection asked for by assistive technology goes the way of a click: the view's
    // selection rules decide.
    bool selectRow(int row) override
    {
        if (row < 0 || row >= rowCount())
            return false;
        View()->selectRow(row);
        return true;
    }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent *) override { Forget(); }

private:
    QModelIndexList Selected() const
    {
        return View()->selectionModel() ? View()->selectionModel()->selectedIndexes()
                                        : QModelIndexList();
    }

    QAccessibleInterface *Cell(int row, int column) const
    {
        if (QAccessibleInterface *cell
            = QAccessible::accessibleInterface(cells_.value({row, column})))
            return cell;
        auto *cell = new ListCell(View(), row, column);
        cells_.insert({row, column}, QAccessible::registerAccessibleInterface(cell));
        return cell;
    }

    // Rows and columns move when the model changes: every cell made so far goes.
    void Forget()
    {
        for (const QAccessible::Id id : std::as_const(cells_))
            QAccessible::deleteAccessibleInterface(id);
        cells_.clear();
    }

    mutable QHash<std::pair<int, int>, QAccessible::Id> cells_;
};

ListTable *ListTableOf(QObject *object)
{
    return qobject_cast<QTableView *>(object)
        ? dynamic_cast<ListTable *>(QAccessible::queryAccessibleInterface(object))
        : nullptr;
}

// The handler that was there before UpdateHandler (none: the platform's bridge hears the events).
QAccessible::UpdateHandler nextHandler = nullptr;

void Pass(QAccessibleEvent *event)
{
    const QAccessible::UpdateHandler self = QAccessible::installUpdateHandler(nextHandler);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(self);
}

// Qt's table views tell of their cells (focus, selection, a changed name) by a child index in
// the numbering of Qt's own table interface: a row and a column more for the headers, shown or
// hidden. For a ListTable, the index is turned into its own before the event goes on.
void UpdateHandler(QAccessibleEvent *event)
{
    // The events that Qt's views send about a cell, with nothing but the cell to tell: the
    // focus, the four of the selection (Focus to SelectionWithin, in a row), a name or a
    // description changed.
    const QAccessible::Event type = event->type();
    const bool cellEvent = event->child() >= 0
        && ((type >= QAccessible::Focus && type <= QAccessible::SelectionWithin)
            || type == QAccessible::NameChanged || type == QAccessible::DescriptionChanged);
    ListTable *table = cellEvent ? ListTableOf(event->object()) : nullptr;
    if (!table)
        return Pass(event);
    const int qtColumns = table->columnCount() + 1;
    const int row = event->child() / qtColumns - 1;
    const int column = event->child() % qtColumns - 1;
    // A row header, or the corner: nothing this table shows.
    if (column < 0 || row >= table->rowCount())
        return;
    QAccessibleEvent ours(event->object(), event->type());
    ours.setChild(table->IndexOf(row, column));
    Pass(&ours);
}

QAccessibleInterface *Factory(const QString &key, QObject *object)
{
    if (!object)
        return nullptr;
    // Asked once for each class from the object's own up to QObject: the first answer counts.
    if (object->isWidgetType() && object->property(kMainWindowProperty).toBool())
        return new MainWindowInterface(static_cast<QWidget *>(object));
    if (auto *view = qobject_cast<QTableView *>(object);
        view && view->window()->property(kMainWindowProperty).toBool())
        return new ListTable(view);
    if (key == QLatin1String("QObject") && object->objectName() == QLatin1String(kAnnouncerName))
        if (auto *announcer = dynamic_cast<Announcer *>(object))
            return new AnnouncerInterface(announcer);
    return nullptr;
}

// Qt tells of a view's own focus just after the view's focus-in event, and of its current cell
// only when the current cell moves: the cell's focus is told after the view's, once the event
// loop is back.
class CurrentCellFocus : public QObject {
    static constexpr auto kTellEvent = QEvent::Type(QEvent::User + 1);

public:
    explicit CurrentCellFocus(QAbstractItemView *view) : QObject(view), view_(view)
    {
        view->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == view_ && event->type() == QEvent::FocusIn && QAccessible::isActive())
            QCoreApplication::postEvent(this, new QEvent(kTellEvent));
        return false;
    }

    bool event(QEvent *event) override
    {
        if (event->type() != kTellEvent)
            return QObject::event(event);
        Tell();
        return true;
    }

private:
    void Tell() const
    {
        const QModelIndex current = view_->currentIndex();
        const ListTable *table = ListTableOf(view_);
        if (!view_->hasFocus() || !current.isValid() || !table)
            return;
        QAccessibleEvent focus(view_, QAccessible::Focus);
        // In the table's own numbering already.
        focus.setChild(table->IndexOf(current.row(), current.column()));
        Pass(&focus);
    }

    QAbstractItemView *view_;
};

} // namespace

namespace a11y {

void ShowAsMainWindow(QWidget *window)
{
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        nextHandler = QAccessible::installUpdateHandler(UpdateHandler);
        return true;
    }();
    (void)installed;
    window->setProperty(kMainWindowProperty, true);
    if (!AnnouncerOf(window))
        new Announcer(window);
}

void Announce(QWidget *window, const QString &text)
{
    Announcer *announcer = AnnouncerOf(window);
    if (!announcer)
        return;
    // A notification that is showing already would not show again: it hides first.
    if (announcer->shown && QAccessible::isActive()) {
        announcer->shown = false;
        QAccessibleEvent hide(announcer, QAccessible::ObjectHide);
        QAccessible::updateAccessibility(&hide);
    }
    announcer->text = text;
    announcer->shown = true;
    if (QAccessible::isActive()) {
        QAccessibleEvent show(announcer, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&show);
    }
}

void PrepareList(QAbstractItemView *view)
{
    if (const QAbstractItemModel *model = view->model())
        view->setAccessibleName(model->headerData(0, Qt::Horizontal).toString());
    new CurrentCellFocus(view);
}

} // namespace a11y
