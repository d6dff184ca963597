// The directory search: the folder read with readdir into one buffer of names, and one sort of
// their places in it, comparing the names folded as they go.
#include "DirectorySearch.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace rt {
namespace {

unsigned char Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

// The names' order: folded, compared as unsigned bytes, the NUL that ends each name sorting it
// before the longer ones that it begins; names equal so are ordered by their own bytes.
bool Before(const char *a, const char *b)
{
    std::size_t i = 0;
    while (a[i] != '\0' && Lower(a[i]) == Lower(b[i]))
        ++i;
    const unsigned char fa = Lower(a[i]), fb = Lower(b[i]);
    return fa != fb ? fa < fb : std::strcmp(a, b) < 0;
}

} // namespace

bool EndsWithIgnoringCase(std::string_view name, std::string_view ending)
{
    return name.size() >= ending.size()
        && std::equal(ending.begin(), ending.end(),
                      name.end() - static_cast<std::ptrdiff_t>(ending.size()),
                      [](unsigned char a, unsigned char b) { return Lower(a) == Lower(b); });
}

std::vector<std::string> ListMatching(const std::string &folder, std::string_view pattern)
{
    const std::string_view ending = pattern.substr(pattern.starts_with('*') ? 1 : 0);
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return {};
    // The names one after another, each ended by its NUL, and where each begins.
    std::string buffer;
    std::vector<std::size_t> offsets;
    // A read that fails ends the list; what was read before it is kept.
    while (const dirent *entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || !EndsWithIgnoringCase(name, ending))
            continue;
        offsets.push_back(buffer.size());
        buffer.append(name.data(), name.size() + 1);
    }
    std::sort(offsets.begin(), offsets.end(),
              [&](std::size_t a, std::size_t b) { return Before(&buffer[a], &buffer[b]); });
    std::vector<std::string> names;
    names.reserve(offsets.size());
    for (const std::size_t offset : offsets)
        names.emplace_back(&buffer[offset]);
    return names;
}

} // namespace rt
