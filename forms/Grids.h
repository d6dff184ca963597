// TStringGrid: a grid of text cells with fixed rows on top, drawn and driven by the layer.
#pragma once

#include "Controls.h"

#include <string>
#include <vector>

namespace forms {

namespace detail {
class GridWidget;
}

class TStringGrid : public TControl {
public:
    TStringGrid();
    ~TStringGrid() override;

    // Cell text as raw bytes, kept exactly. Any cell may be set, also one whose row or column
    // lies past the grid's end: it keeps its text and shows once the grid has grown to it.
    // The bytes are shown as text in the locale's encoding; invalid bytes as U+FFFD.
    const std::string &Cells(int col, int row) const;
    void SetCells(int col, int row, std::string text);

    int ColCount() const { return colCount_; }
    void SetColCount(int count);
    // Rows 0 .. RowCount-1. Fewer rows (columns) than fixed ones take fixed ones away.
    int RowCount() const { return rowCount_; }
    void SetRowCount(int count);
    int FixedCols() const { return fixedCols_; }
    void SetFixedCols(int count);
    int FixedRows() const { return fixedRows_; }
    void SetFixedRows(int count);
    int ColWidths(int col) const;
    void SetColWidths(int col, int width);
    int DefaultColWidth() const { return defaultColWidth_; }
    void SetDefaultColWidth(int width);
    int DefaultRowHeight() const { return defaultRowHeight_; }
    void SetDefaultRowHeight(int height);

    // The current cell's row: always a row below the fixed rows. Moving it ends a range
    // selection and scrolls the row into view.
    int Row() const { return row_; }
    void SetRow(int row);
    int Col() const { return fixedCols_; }
    // The rows of the range selected by dragging, first and last (both Row() without one).
    int SelectionTop() const;
    int SelectionBottom() const;
    // The first scrollable row in view.
    int TopRow() const { return topRow_; }
    // How many scrollable rows fit wholly in view.
    int VisibleRowCount() const;

private:
    friend class detail::GridWidget;

    detail::GridWidget &View() const;
    void Changed(bool layout);
    void MoveTo(int row, bool keepAnchor);
    void SetTopRow(int row);

    std::vector<std::vector<std::string>> cells_; // [col][row]
    std::vector<int> colWidths_;
    int colCount_ = 5;
    int rowCount_ = 5;
    int fixedCols_ = 1;
    int fixedRows_ = 1;
    int defaultColWidth_ = 64;
    int defaultRowHeight_ = 24;
    int row_ = 1;
    int anchor_ = 1;
    int topRow_ = 1;
};

} // namespace forms
