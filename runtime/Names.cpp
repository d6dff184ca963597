// How a file name reads in the list and in messages.
#include "Names.h"

#include <bit>
#include <cstdio>

namespace rt {
namespace {

// The length of the UTF-8 sequence at s[i] and its code point, or 0 when the bytes there are
// not valid UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
std::size_t Utf8At(std::string_view s, std::size_t i, char32_t &cp)
{
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char lead = b(0);
    // The length by the lead byte's leading ones (none for ASCII, one for a byte that only
    // continues a sequence), and the smallest code point of each length: less is overlong.
    const int ones = std::countl_one(lead);
    const std::size_t n = ones == 0 ? 1 : (ones >= 2 && ones <= 4 ? ones : 0);
    constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (n == 0 || i + n > s.size())
        return 0;
    cp = n == 1 ? lead : lead & (0x7Fu >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    return cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? 0 : n;
}

} // namespace

std::string Visible(std::string_view name)
{
    // The characters with escapes of their own (\\, \n, \t, \r), and the letters of those.
    constexpr std::string_view kNamed = "\\\n\t\r", kLetters = "\\ntr";
    std::string out;
    out.reserve(name.size());
    const auto hex = [&out](const char *format, unsigned value) {
        char buf[16];
        (void)std::snprintf(buf, sizeof buf, format, value);
        out += buf;
    };
    for (std::size_t i = 0; i < name.size();) {
        char32_t cp = 0;
        const std::size_t n = Utf8At(name, i, cp);
        if (n == 0) {
            hex("\\x%02X", static_cast<unsigned char>(name[i]));
            ++i;
            continue;
        }
        const std::size_t named = cp < 0x80 ? kNamed.find(static_cast<char>(cp)) : kNamed.npos;
        if (named != kNamed.npos)
            out.append({'\\', kLetters[named]});
        else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
            hex("\\x%02X", static_cast<unsigned>(cp));
        else if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) // bidi controls
            hex("\\u%04X", static_cast<unsigned>(cp));
        else
            out.append(name.substr(i, n));
        i += n;
    }
    return out;
}

std::string Quoted(std::string_view name) { return "«" + Visible(name) + "»"; }

} // namespace rt
