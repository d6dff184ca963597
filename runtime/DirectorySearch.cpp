// The directory search over opendir/readdir.
#include "DirectorySearch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <memory>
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

// A name's sort key: kKeyBytes of its folded bytes (zeros past its end: a name holds no NUL) as
// big-endian numbers, and its place in the list as read. The sort compares integers where a
// comparison of strings would follow a pointer into memory that is not in the cache; 24 bytes
// hold most of a name, so that few names tie on them and need their own bytes looked at again.
constexpr std::size_t kParts = 3;
constexpr std::size_t kKeyBytes = 8 * kParts;

struct Key {
    std::uint64_t part[kParts];
    std::uint32_t index;
};

std::uint64_t FoldedBigEndian(std::string_view s, std::size_t from)
{
    std::uint64_t v = 0;
    for (std::size_t i = from; i < from + 8; ++i)
        v = v << 8 | (i < s.size() ? Lower(s[i]) : 0u);
    return v;
}

bool KeyLess(const Key &a, const Key &b)
{
    return std::lexicographical_compare(a.part, a.part + kParts, b.part, b.part + kParts);
}

bool SameKey(const Key &a, const Key &b) { return std::equal(a.part, a.part + kParts, b.part); }

unsigned Digit(const Key &k, std::size_t d) // byte d of the key, from its last one
{
    return static_cast<unsigned>(k.part[kParts - 1 - d / 8] >> (8 * (d % 8))) & 0xff;
}

// A radix sort of the keys, a byte at a time from the last: no comparison, so no branch that
// the processor cannot foresee, and the bytes that every key shares are passed over. spare has
// room for as many keys.
void RadixSort(Key *first, Key *last, Key *spare)
{
    const auto n = static_cast<std::size_t>(last - first);
    std::uint32_t counts[kKeyBytes][256] = {};
    for (const Key *k = first; k != last; ++k)
        for (std::size_t d = 0; d < kKeyBytes; ++d)
            ++counts[d][Digit(*k, d)];
    Key *from = first, *to = spare;
    for (std::size_t d = 0; d < kKeyBytes; ++d) {
        std::uint32_t *const count = counts[d];
        if (count[Digit(*from, d)] == n)
            continue;
        std::uint32_t sum = 0;
        for (unsigned b = 0; b < 256; ++b)
            sum += std::exchange(count[b], sum);
        for (const Key *k = from; k != from + n; ++k)
            to[count[Digit(*k, d)]++] = *k;
        std::swap(from, to);
    }
    if (from != first)
        std::copy(from, from + n, first);
}

// Sorts keys by the folded bytes of their names from offset on, a key's length at a time: the
// names that tie on a key are sorted again by the next bytes, and those that tie to their end
// by their bytes. spare: room for as many keys.
void SortKeys(Key *first, Key *last, Key *spare, std::size_t offset,
              const std::vector<std::string> &names)
{
    for (Key *k = first; k != last; ++k)
        for (std::size_t p = 0; p < kParts; ++p)
            k->part[p] = FoldedBigEndian(names[k->index], offset + 8 * p);
    // A few keys sort faster by comparison than by a pass over them for each byte.
    if (last - first > 256)
        RadixSort(first, last, spare);
    else
        std::sort(first, last, KeyLess);
    while (first != last) {
        Key *run = first + 1;
        while (run != last && SameKey(*run, *first))
            ++run;
        if (run - first > 1) {
            // Equal keys with the zeros of an end in them are names that end at the same byte.
            if (names[first->index].size() <= offset + kKeyBytes)
                std::sort(first, run, [&](const Key &a, const Key &b) {
                    return names[a.index] < names[b.index];
                });
            else
                SortKeys(first, run, spare, offset + kKeyBytes, names);
        }
        spare += run - first;
        first = run;
    }
}

// Name order: ASCII case ignored, ties broken by the bytes, so that FOO.CGI sorts beside
// foo.cgi, not after every lower-case name. The names are moved, never copied.
void SortByName(std::vector<std::string> &names)
{
    if (names.size() < 2)
        return;
    // The folded bytes that every name begins with (numbered scripts share "script-"): the keys
    // start behind them.
    std::size_t common = names[0].size();
    for (const std::string &name : names) {
        std::size_t i = 0;
        const std::size_t most = std::min(common, name.size());
        while (i < most && Lower(name[i]) == Lower(names[0][i]))
            ++i;
        common = i;
    }
    std::vector<Key> keys(names.size()), spare(names.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        keys[i].index = static_cast<std::uint32_t>(i);
    SortKeys(keys.data(), keys.data() + keys.size(), spare.data(), common, names);
    // The names into their places, following each cycle of the order: no second list.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].index == i)
            continue;
        std::string held = std::move(names[i]);
        std::size_t to = i;
        for (;;) {
            const std::size_t from = keys[to].index;
            keys[to].index = static_cast<std::uint32_t>(to);
            if (from == i) {
                names[to] = std::move(held);
                break;
            }
            names[to] = std::move(names[from]);
            to = from;
        }
    }
}

} // namespace

bool MatchesPattern(std::string_view name, std::string_view pattern)
{
    // "*" and a tail without wildcards, as "*.cgi": the name's end alone decides.
    if (!pattern.empty() && pattern[0] == '*'
        && pattern.find_first_of("*?", 1) == std::string_view::npos) {
        const std::string_view tail = pattern.substr(1);
        if (name.size() < tail.size())
            return false;
        const std::string_view end = name.substr(name.size() - tail.size());
        for (std::size_t i = 0; i < tail.size(); ++i)
            if (Lower(end[i]) != Lower(tail[i]))
                return false;
        return true;
    }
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
    // Room for as many names as the folder's size can hold (an entry takes 12 bytes or more on
    // ext4, 20 on tmpfs): reserved, not touched, so that a long list is not copied as it grows.
    struct stat status {};
    if (fstat(dirfd(dir.get()), &status) == 0 && status.st_size > 0)
        names.reserve(std::min<std::size_t>(static_cast<std::size_t>(status.st_size) / 12,
                                            std::size_t{1} << 22));
    while (const dirent *entry = readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && MatchesPattern(name, pattern))
            names.emplace_back(name);
    }
    SortByName(names);
    return names;
}

} // namespace rt
