// The directory search: the folder read with readdir, a key made for each name that ends as
// asked, and one sort.
#include "DirectorySearch.h"

#include <dirent.h>

#include <algorithm>
#include <memory>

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
    // Each name's key, made once: its folded form, a NUL (which no name holds, and which sorts a
    // name before the longer ones that it begins once folded), then the name itself for the ties.
    std::vector<std::string> keys;
    // A read that fails ends the list; what was read before it is kept.
    while (const dirent *entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && EndsWithIgnoringCase(name, ending)) {
            std::string &key = keys.emplace_back(Folded(name));
            key += '\0';
            key += name;
        }
    }
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> names;
    names.reserve(keys.size());
    for (const std::string &key : keys)
        names.push_back(key.substr(key.size() / 2 + 1)); // the name: the key's second half
    return names;
}

} // namespace rt
