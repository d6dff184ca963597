// Accessibility: what a screen reader learns of the window beyond what Qt 6.4's widgets tell it.
#pragma once

class QAbstractItemView;
class QString;
class QWidget;

namespace a11y {

// Makes window a frame to assistive technologies, named by its title (as a main window is),
// with an announcer among its children: what Announce says is spoken.
void ShowAsMainWindow(QWidget *window);

// Has a screen reader speak text at once, wherever the focus is. Qt 6.4 sends a name change in
// a form that Orca drops (the object itself for the new name); a notification that shows is
// spoken as it is. window must have been passed to ShowAsMainWindow.
void Announce(QWidget *window, const QString &text);

// Names view after the header of its first column (call it once the header is set), and has
// its current cell take the accessible focus whenever view takes the focus, so that a screen
// reader names the script of the current row rather than the table.
void PrepareList(QAbstractItemView *view);

} // namespace a11y
