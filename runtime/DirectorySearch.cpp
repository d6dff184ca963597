// The directory search over opendir/readdir.
#include "DirectorySearch.h"

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <utility>

namespace rt {
namespace {

unsigned char Lower(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? u + ('a' - 'A') : u;
}

struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};
using Directory = std::unique_ptr<DIR, DirCloser>;

} // namespace

bool MatchesPattern(std::string_view name, std::string_view pattern)
{
    // Greedy with one backtrack point: linear in practice, never exponential.
    std::size_t n = 0, p = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size()
                   && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::vector<std::string> ListMatching(const std::string &folder, std::string_view pattern)
{
    std::vector<std::string> names;
    const Directory dir(opendir(folder.c_str()));
    if (!dir)
        return names;
    while (const dirent *entry = readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && MatchesPattern(name, pattern))
            names.emplace_back(name);
    }
    // FOO.CGI sorts beside foo.cgi, not after every lower-case name. Each name is folded once,
    // into one buffer, and the folded names compare as plain bytes: a folder of 100,000 scripts
    // takes some 1.7 million comparisons, and as many small allocations again would cost more.
    std::string folded;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    spans.reserve(names.size());
    for (const std::string &name : names) {
        spans.emplace_back(folded.size(), name.size());
        for (const char c : name)
            folded.push_back(static_cast<char>(Lower(c)));
    }
    const auto key = [&](std::size_t i) {
        return std::string_view(folded).substr(spans[i].first, spans[i].second);
    };
    std::vector<std::size_t> order(names.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int byKey = key(a).compare(key(b));
        return byKey != 0 ? byKey < 0 : names[a] < names[b];
    });
    std::vector<std::string> sorted;
    sorted.reserve(names.size());
    for (const std::size_t i : order)
        sorted.push_back(std::move(names[i]));
    return sorted;
}

} // namespace rt
