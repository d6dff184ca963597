// The line rule, written from its definition alone and sharing no code with the real copy, for
// the tests and the fuzz target to compare conversions against.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

// What a conversion makes of a script: the new text, or the offset of a 0x1A byte that has
// more bytes behind it, for which the script is refused (counted in the script as it was, a
// dropped byte-order mark included).
struct LineRuleOutcome {
    std::string text;
    std::optional<std::uint64_t> refusedAt;
};

LineRuleOutcome ApplyLineRule(std::string_view script);

// The text alone, for a script the test knows is not refused.
inline std::string ConvertedText(std::string_view script) { return ApplyLineRule(script).text; }

} // namespace testsupport
