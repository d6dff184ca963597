// The widget behind TStringGrid: paints the cells, scrolls by whole rows, and turns keys,
// clicks, drags and the wheel into moves of the grid's current row and selection.
#pragma once

#include <QAbstractScrollArea>

namespace forms {
class TStringGrid;
}

namespace forms::detail {

class GridWidget : public QAbstractScrollArea {
public:
    explicit GridWidget(TStringGrid &grid);

    // Marks the scroll bars out of date after a change of the rows or column widths. They are
    // laid out once, when next needed or when the event loop comes round: filling a list of
    // thousands of rows one row at a time costs one layout, not thousands.
    void InvalidateLayout();
    // Scrollable rows that fit wholly in view.
    int VisibleRows();
    void ScrollToTopRow(int topRow);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    // Lays out the scroll bars if they are out of date. Works on a hidden widget too:
    // everything follows from its geometry.
    void EnsureLayout();
    void Relayout();
    int Pitch() const;
    int FixedHeight() const;
    // The row under viewport y, or -1 below the last row.
    int RowAt(int y) const;
    int ColumnsWidth() const;

    TStringGrid &grid_;
    int visibleRows_ = 0;
    int wheelDelta_ = 0;
    bool dragging_ = false;
    bool syncing_ = false;
    bool layoutValid_ = false;
    bool layoutPosted_ = false;
};

} // namespace forms::detail
