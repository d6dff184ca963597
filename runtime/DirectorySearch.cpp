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

// A name with its ASCII letters in lower case beside it: FOO.CGI sorts beside foo.cgi, not
// after every lower-case name. Folded once for each name, the keys compare as plain bytes; a
// folder of 100,000 scripts takes some 1.7 million comparisons.
struct SortEntry {
    std::string key;
    std::string name;
};

bool EntryLess(const SortEntry &a, const SortEntry &b)
{
    const int order = a.key.compare(b.key);
    return order != 0 ? order < 0 : a.name < b.name;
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
    std::vector<SortEntry> entries;
    entries.reserve(names.size());
    for (std::string &name : names) {
        std::string key = name;
        for (char &c : key)
            c = static_cast<char>(Lower(c));
        entries.push_back({std::move(key), std::move(name)});
    }
    std::sort(entries.begin(), entries.end(), EntryLess);
    for (std::size_t i = 0; i < entries.size(); ++i)
        names[i] = std::move(entries[i].name);
    return names;
}

} // namespace rt
