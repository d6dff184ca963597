// ScriptGrid: the table of the folder's scripts, and the moves of its current row that a plain
// QTableView makes differently.
#pragma once

#include <QTableView>

class ScriptGrid : public QTableView {
    Q_OBJECT

public:
    explicit ScriptGrid(QWidget *parent = nullptr);

    // The model's rows come with a selection of one row, the current one, whatever the input
    // (click, drag, keys, Ctrl+A, assistive technology): the highlighted row is always the
    // one the button converts.
    void setModel(QAbstractItemModel *model) override;

protected:
    // Home and End go to the first and the last script: with one column, the row is all
    // there is to move along.
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    // A drag moves nothing: the current row stays where the press put it, so that the button
    // converts the script the user pressed on.
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    // The list scrolls by row and shows whole rows only: its top row is always whole, the end
    // of the list included, and no row is cut at the bottom.
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;
    // The wheel moves the current row one row a notch and never scrolls by itself.
    void wheelEvent(QWheelEvent *event) override;

private:
    void AlignTopRow();

    int wheelDelta_ = 0;
    bool arranging_ = false;
};
