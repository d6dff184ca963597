// The directory search over opendir/readdir.
#include "DirectorySearch.h"

#include <dirent.h>

#include <algorithm>
#include <memory>

namespace rt {
namespace {

unsigned char Lower(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? u + ('a' - 'A') : u;
}

// FOO.CGI beside foo.cgi, not after every lower-case name.
bool NameLess(const std::string &a, const std::string &b)
{
    const auto differ = std::mismatch(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Lower(x) == Lower(y); });
    if (differ.first != a.end() && differ.second != b.end())
        return Lower(*differ.first) < Lower(*differ.second);
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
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
    std::sort(names.begin(), names.end(), NameLess);
    return names;
}

} // namespace rt
