// What assistive technologies learn of the main window: a frame with an announcer, and a list
// whose current cell takes the focus with the list.
#include "Accessibility.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QString>
#include <QWidget>

#include <mutex>

namespace {

const char kMainWindowProperty[] = "cgi_lf_main_window";
// The announcer is a plain object, no widget: nothing of it is drawn, it takes no focus and no
// place. Its properties "text" and "shown" are what it says and whether it shows.
const char kAnnouncerName[] = "cgi_lf_announcer";

QObject *AnnouncerOf(const QObject *window)
{
    return window->findChild<QObject *>(kAnnouncerName, Qt::FindDirectChildrenOnly);
}

// A notification: a screen reader speaks one when it shows, whatever has the focus.
class AnnouncerInterface : public QAccessibleObject {
public:
    using QAccessibleObject::QAccessibleObject;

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
        state.invisible = !object()->property("shown").toBool();
        return state;
    }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? object()->property("text").toString() : QString();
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
        if (QObject *announcer = AnnouncerOf(object());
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

QAccessibleInterface *Factory(const QString &key, QObject *object)
{
    if (!object)
        return nullptr;
    // Asked once for each class from the object's own up to QObject: the first answer counts.
    if (object->isWidgetType() && object->property(kMainWindowProperty).toBool())
        return new MainWindowInterface(static_cast<QWidget *>(object));
    if (key == QLatin1String("QObject") && object->objectName() == QLatin1String(kAnnouncerName))
        return new AnnouncerInterface(object);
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
    if (!AnnouncerOf(window))
        (new QObject(window))->setObjectName(kAnnouncerName);
}

void Announce(QWidget *window, const QString &text)
{
    QObject *announcer = AnnouncerOf(window);
    if (!announcer)
        return;
    // A notification that is showing already would not show again: it hides first.
    if (announcer->property("shown").toBool() && QAccessible::isActive()) {
        announcer->setProperty("shown", false);
        QAccessibleEvent hide(announcer, QAccessible::ObjectHide);
        QAccessible::updateAccessibility(&hide);
    }
    announcer->setProperty("text", text);
    announcer->setProperty("shown", true);
    if (QAccessible::isActive()) {
        QAccessibleEvent show(announcer, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&show);
    }
}

void PrepareList(QAbstractItemView *view)
{
    if (const QAbstractItemModel *model = view->model())
        view->setAccessibleName(model->headerData(0, Qt::Horizontal).toString());
    // Qt tells of a view's own focus as it takes it, and of its current cell only when the
    // current cell moves: the cell's focus is told after the view's, once the event loop is back.
    QObject::connect(qApp, &QApplication::focusChanged, view, [view](QWidget *, QWidget *now) {
        if (now == view && QAccessible::isActive())
            QMetaObject::invokeMethod(
                view, [view] { TellCurrentCell(view); }, Qt::QueuedConnection);
    });
}

} // namespace a11y
