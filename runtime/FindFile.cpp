// The directory search over opendir/readdir.
#include "FindFile.h"

#include "Sys.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace rt {
namespace {

// Turns one readdir pass over a folder into a sorted list kept in the caller's TSearchRec, then
// hands it out entry by entry. FindFirst splits the path, filters names by MatchesMask and kinds
// by the attribute mask, sorts with NameLess and copies out the first entry. FindNext only steps
// through that stored list without touching the disk, so later changes in the folder do not show.
// FindClose empties the list, and FindFirst calls it first, so a record can be reused.
unsigned char Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Name order as the user expects it: FOO.CGI beside foo.cgi, not after every lower-case name.
bool NameLess(const std::string &a, const std::string &b)
{
    const auto n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Compared as unsigned bytes, so bytes from 0x80 up, such as those of UTF-8 letters, sort
        // after ASCII and not before it.
        const auto x = Lower(static_cast<unsigned char>(a[i]));
        const auto y = Lower(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    // Reached only by names equal apart from case: "A.CGI" comes before "a.cgi" since 0x41 < 0x61,
    // which keeps the order independent of how readdir delivers them.
    return a < b;
}

struct DirCloser {
    void operator()(DIR *d) const { closedir(d); }
};

bool IsDirectory(DIR *dir, const dirent &entry)
{
    if (entry.d_type == DT_DIR)
        return true;
    if (entry.d_type != DT_UNKNOWN && entry.d_type != DT_LNK)
        return false;
    // A link counts as what it leads to, as a folder link did on the old system.
    struct stat st {};
    // A failing stat, as for a dangling link, makes the entry a non-folder, not an error.
    return fstatat(dirfd(dir), entry.d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

void Fill(TSearchRec &rec, std::size_t index)
{
    rec.Name = rec.found[index].Name;
    rec.Attr = rec.found[index].Attr;
    rec.next = index + 1;
}

} // namespace

bool MatchesMask(std::string_view name, std::string_view pattern)
{
    // Greedy match with one backtrack point: linear in practice, never exponential.
    std::size_t n = 0, p = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size()
                   && (pattern[p] == '?'
                       || Lower(static_cast<unsigned char>(pattern[p]))
                           == Lower(static_cast<unsigned char>(name[n])))) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            // The last '*' takes one byte more and matching resumes behind it: for "aab" and
            // "*ab", 'b' fails against the second 'a', so '*' takes the first 'a' and "ab" then
            // fits.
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

int FindFirst(const std::string &path, int attr, TSearchRec &rec)
{
    FindClose(rec);
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string pattern = slash == std::string::npos ? path : path.substr(slash + 1);

    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir)
        return errno;
    errno = 0;
    while (const dirent *entry = readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || !MatchesMask(name, pattern))
            continue;
        int entryAttr = name.front() == '.' ? faHidden : 0;
        // The stat behind IsDirectory is only paid for when the mask may leave folders out.
        const bool folder
            = (attr & faDirectory) != 0 ? entry->d_type == DT_DIR : IsDirectory(dir.get(), *entry);
        if (folder)
            entryAttr |= faDirectory;
        if ((entryAttr & ~attr & (faHidden | faSysFile | faVolumeID | faDirectory)) != 0)
            continue;
        if ((entryAttr & faDirectory) == 0)
            entryAttr |= faArchive;
        rec.found.push_back(TSearchRec{std::string(name), entryAttr, {}, 0});
        errno = 0;
    }
    if (errno != 0) {
        // Saved first, as freeing the partial list may change errno.
        const int err = errno;
        FindClose(rec);
        return err;
    }
    if (rec.found.empty())
        return ENOENT;
    std::sort(rec.found.begin(), rec.found.end(),
              [](const TSearchRec &a, const TSearchRec &b) { return NameLess(a.Name, b.Name); });
    Fill(rec, 0);
    return 0;
}

int FindNext(TSearchRec &rec)
{
    // Also true for a closed record, where both are 0.
    if (rec.next >= rec.found.size())
        return ENOENT;
    Fill(rec, rec.next);
    return 0;
}

void FindClose(TSearchRec &rec)
{
    rec.found.clear();
    rec.found.shrink_to_fit();
    rec.next = 0;
}

} // namespace rt
