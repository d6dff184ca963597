// The directory search: the folder read with readdir, the names that end as asked kept with
// their folded form, and one sort.
#include "DirectorySearch.h"

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <tuple>

namespace rt {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Folded(std::string_view name)
{
    std::string folded(name);
    std::transform(folded.begin(), folded.end(), folded.begin(), Lower);
    return folded;
}

struct CloseDir {
    void operator()(DIR *dir) const { ::closedir(dir); }
};

} // namespace

bool EndsWithIgnoringCase(std::string_view name, std::string_view ending)
{
    return name.size() >= ending.size()
        && std::equal(ending.begin(), ending.end(),
                      name.end() - static_cast<std::ptrdiff_t>(ending.size()),
                      [](char a, char b) { return Lower(a) == Lower(b); });
}

std::vector<std::string> ListMatching(const std::string &folder, std::string_view pattern)
{
    const std::string_view ending = pattern.substr(pattern.starts_with('*') ? 1 : 0);
    const std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
    if (!dir)
        return {};
    // Each name beside its folded form, made once: the sort compares those, and the names' own
    // bytes only where they tie.
    struct Entry {
        std::string folded, name;
    };
    std::vector<Entry> found;
    // A read that fails ends the list; what was read before it is kept.
    while (const dirent *entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && EndsWithIgnoringCase(name, ending))
            found.push_back({Folded(name), std::string(name)});
    }
    std::sort(found.begin(), found.end(), [](const Entry &a, const Entry &b) {
        return std::tie(a.folded, a.name) < std::tie(b.folded, b.name);
    });
    std::vector<std::string> names;
    names.reserve(found.size());
    for (Entry &e : found)
        names.push_back(std::move(e.name));
    return names;
}

} // namespace rt
