// The line rule by its definition: the text ends at the end of the file or at the first 0x1A;
// a CR, with the one LF right behind it, ends a line; every line is written followed by one LF.
#include "LineRuleModel.h"

#include <algorithm>

namespace testsupport {

LineRuleOutcome ApplyLineRule(std::string_view script)
{
    LineRuleOutcome o;
    const std::size_t end = std::min(script.find('\x1A'), script.size());
    if (end + 1 < script.size())
        o.refusedAt = end;
    bool lineOpen = false; // bytes written since the last line end
    for (std::size_t i = 0; i < end; ++i) {
        if (script[i] != '\r') {
            o.text += script[i];
            lineOpen = true;
            continue;
        }
        o.text += '\n';
        lineOpen = false;
        if (i + 1 < end && script[i + 1] == '\n')
            ++i;
    }
    if (lineOpen)
        o.text += '\n';
    return o;
}

} // namespace testsupport
