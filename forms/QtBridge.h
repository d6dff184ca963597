// The layer's Qt side: how its colours, fonts and texts become Qt's. For the layer's own
// sources and for tests; the window's code never needs it.
#pragma once

#include "Graphics.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

#include <string>

namespace forms {

class TStringGrid;

// A fixed colour as it is; a system colour from the application's palette.
QColor ToQColor(TColor color);
// The font at the point size its height gives at pixelsPerInch; a family the desktop lacks
// ("MS Sans Serif" never exists on Linux) becomes the desktop's default sans-serif.
QFont ToQFont(const TFont &font, int pixelsPerInch);
// Text of the layer (captions, titles, messages), which is UTF-8.
inline QString ToQString(const std::string &text) { return QString::fromStdString(text); }
// A cell's bytes as shown: text in the locale's encoding, invalid bytes as U+FFFD.
QString DisplayText(const TStringGrid &grid, int col, int row);
// The stock OK glyph: a check mark.
QIcon OkGlyph();

} // namespace forms
