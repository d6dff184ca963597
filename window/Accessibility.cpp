// What assistive technologies learn of the main window: a frame with an announcer, and a list
// whose current cell takes the focus with the list.
#include "Accessibility.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QString>
#include <QWidget>

#include <mutex>

namespace {

const char kMainWindowProperty[] = "cgi_lf_main_window";
// The announcer: a notification to assistive technologies, named by what it says, which a
// screen reader speaks when it shows, whatever has the focus. A widget of no size: nothing of
// it is drawn, it takes no focus and no place.
const char kAnnouncerName[] = "cgi_lf_announcer";

QWidget *AnnouncerOf(const QObject *window)
{
    return window->findChild<QWidget *>(kAnnouncerName, Qt::FindDirectChildrenOnly);
}

QAccessibleInterface *Factory(const QString &, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    // The main window as a frame (a plain QWidget is a "filler" to AT-SPI), named by its title
    // as QAccessibleWidget names every window; the announcer is among its child widgets.
    if (widget->property(kMainWindowProperty).toBool())
        return new QAccessibleWidget(widget, QAccessible::Window);
    if (widget->objectName() == QLatin1String(kAnnouncerName))
        return new QAccessibleWidget(widget, QAccessible::Notification);
    return nullptr;
}

// The current cell's focus, told to assistive technologies when the view has the focus.
void TellCurrentCell(QAbstractItemView *view)
{
    const QModelIndex current = view->currentIndex();
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(view);
    QAccessibleTableInterface *table = list ? list->tableInterface() : nullptr;
    if (!view->hasFocus() || !current.isValid() || !table)
        return;
    QAccessibleEvent focus(view, QAccessible::Focus);
    focus.setChild(list->indexOfChild(table->cellAt(current.row(), current.column())));
    QAccessible::updateAccessibility(&focus);
}

} // namespace

namespace a11y {

void ShowAsMainWindow(QWidget *window)
{
    static std::once_flag factory;
    std::call_once(factory, [] { QAccessible::installFactory(Factory); });
    window->setProperty(kMainWindowProperty, true);
    if (!AnnouncerOf(window)) {
        auto *announcer = new QWidget(window);
        announcer->setObjectName(kAnnouncerName);
        announcer->resize(0, 0);
        announcer->hide();
    }
}

void Announce(QWidget *window, const QString &text)
{
    QWidget *announcer = AnnouncerOf(window);
    if (!announcer)
        return;
    // A notification that is showing already would not show again: it hides first.
    announcer->hide();
    announcer->setAccessibleName(text);
    announcer->show();
}

void PrepareList(QAbstractItemView *view)
{
    if (const QAbstractItemModel *model = view->model())
        view->setAccessibleName(model->headerData(0, Qt::Horizontal).toString());
    // Qt tells of a view's own focus as it takes it, and of its current cell only when the
    // current cell moves: the cell's focus is told after the view's, once the event loop is back.
    QObject::connect(
        qApp, &QApplication::focusChanged, view,
        [view](QWidget *, QWidget *now) {
            if (now == view && QAccessible::isActive())
                TellCurrentCell(view);
        },
        Qt::QueuedConnection);
}

} // namespace a11y
