// ScriptGrid: the table of the folder's scripts, with the moves of the current row that a plain
// QTableWidget makes differently.
#pragma once

#include <QTableWidget>

class ScriptGrid : public QTableWidget {
    Q_OBJECT

public:
    using QTableWidget::QTableWidget;

protected:
    // Home and End go to the first and the last script: with one column, the row is all
    // there is to move along.
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    // A drag selects a range of rows; the current row stays where the press put it, so that
    // the button converts the script the user pressed on.
    void mouseMoveEvent(QMouseEvent *event) override;
    // The wheel moves the current row one row a notch and never scrolls by itself.
    void wheelEvent(QWheelEvent *event) override;

private:
    int wheelDelta_ = 0;
};
