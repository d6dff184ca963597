// The copy loop of the line rule.
#include "LineCopy.h"

namespace conv {

void CopyLinesWithLf(LineReader &reader, rt::TextFile &writer)
{
    while (!reader.AtEnd()) {
        reader.ReadLineInPieces([&writer](std::string_view piece) { writer.Write(piece); });
        writer.Write(std::string_view(&kLF, 1));
    }
}

} // namespace conv
