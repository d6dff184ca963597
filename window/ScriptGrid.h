// ScriptGrid: the table of the folder's scripts, its rows, its look, and the moves of the
// current row that a plain QTableWidget makes differently.
#pragma once

#include <QTableWidget>

#include <string>

// One row of the list: a script's name as the folder's bytes, which the button converts
// (Qt::UserRole, a QByteArray), shown with escapes so that no two names look alike
// (Qt::DisplayRole). Both are made when asked for, not when the list fills: of a folder of
// 100,000 scripts a handful are ever drawn. A value set on the item overrides them.
class ScriptItem : public QTableWidgetItem {
public:
    explicit ScriptItem(std::string name) : QTableWidgetItem(UserType), name_(std::move(name)) {}
    QVariant data(int role) const override;

private:
    std::string name_;
};

class ScriptGrid : public QTableWidget {
    Q_OBJECT

public:
    explicit ScriptGrid(QWidget *parent = nullptr);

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
