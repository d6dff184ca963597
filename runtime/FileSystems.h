// Which file system holds an open file, for the choices that depend on what it keeps, and
// whether a file is as it was.
#pragma once

#include "Sys.h"

#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <initializer_list>

namespace rt {

// Whether fd lies on a file system of one of these types (statfs magic numbers). False when the
// type cannot be read: a choice made by this goes the cautious way then.
inline bool IsOnFileSystem(int fd, std::initializer_list<unsigned long> types)
{
    struct statfs fs {};
    return Sys().fstatfs(fd, &fs) == 0
        && std::ranges::find(types, static_cast<unsigned long>(fs.f_type)) != types.end();
}

inline bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The same file, and not written since: its size, modification and change times as they were.
inline bool SameState(const struct stat &a, const struct stat &b)
{
    const auto same = [](const timespec &x, const timespec &y) {
        return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
    };
    return SameFile(a, b) && a.st_size == b.st_size && same(a.st_mtim, b.st_mtim)
        && same(a.st_ctim, b.st_ctim);
}

} // namespace rt
