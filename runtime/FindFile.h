// The directory search: the entries of a folder that match a wildcard pattern and an
// attribute mask, in name order.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace rt {

// Attribute bits of a search. A mask lists the special kinds (hidden, system, volume,
// folder) that may be returned beside plain files; read-only and archive never exclude.
constexpr int faReadOnly = 0x01;
constexpr int faHidden = 0x02; // a name that starts with a dot
constexpr int faSysFile = 0x04;
constexpr int faVolumeID = 0x08;
constexpr int faDirectory = 0x10;
constexpr int faArchive = 0x20;
constexpr int faAnyFile = 0x3F;

struct TSearchRec {
    std::string Name; // the entry's full name, its bytes as the folder holds them
    int Attr = 0;

    // The search's own state.
    std::vector<TSearchRec> found;
    std::size_t next = 0;
};

// Starts a search for path, a pattern such as "*.cgi" or "dir/*.cgi" ('*' and '?' in the
// last component; letters matched without regard to ASCII case, as the old file system did).
// Returns 0 and fills rec with the first entry, or an errno: ENOENT when nothing matched.
// Entries come in name order, ASCII case ignored, ties broken by bytes; "." and ".." never.
int FindFirst(const std::string &path, int attr, TSearchRec &rec);
// Fills rec with the next entry and returns 0, or returns ENOENT when there is none left.
int FindNext(TSearchRec &rec);
// Ends the search and frees what it holds.
void FindClose(TSearchRec &rec);

// The wildcard match of one name: '*' any run of bytes, '?' one byte, ASCII case ignored.
bool MatchesMask(std::string_view name, std::string_view pattern);

} // namespace rt
