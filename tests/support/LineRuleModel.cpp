// The line rule by its definition: the text ends at the end of the file or at the first 0x1A;
// a CR, with the one LF right behind it, ends a line; every line a line end closes is written
// followed by one LF, and the final line gets one unless it is empty or ends with LF already.
// A UTF-8 byte-order mark that opens the script right before "#!" is dropped.
#include "LineRuleModel.h"

#include <algorithm>

namespace testsupport {

LineRuleOutcome ApplyLineRule(std::string_view script)
{
    LineRuleOutcome o;
    const std::size_t end = std::min(script.find('\x1A'), script.size());
    if (end + 1 < script.size())
        o.refusedAt = end;
    std::string line;
    const bool dropMark = script.substr(0, 5) == "\xEF\xBB\xBF#!";
    for (std::size_t i = dropMark ? 3 : 0; i < end; ++i) {
        if (script[i] != '\r') {
            line += script[i];
            continue;
        }
        o.text += line + '\n';
        line.clear();
        if (i + 1 < end && script[i + 1] == '\n')
            ++i;
    }
    o.text += line;
    if (!line.empty() && line.back() != '\n')
        o.text += '\n';
    return o;
}

} // namespace testsupport
