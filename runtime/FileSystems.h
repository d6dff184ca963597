// Which file system holds an open file, for the choices that depend on what it keeps.
#pragma once

#include "Sys.h"

#include <sys/statfs.h>

#include <algorithm>
#include <initializer_list>

namespace rt {

// Whether fd lies on a file system of one of these types (statfs magic numbers). False when the
// type cannot be read: a choice made by this goes the cautious way then.
inline bool IsOnFileSystem(int fd, std::initializer_list<unsigned long> types)
{
    struct statfs fs {};
    if (Sys().fstatfs(fd, &fs) != 0)
        return false;
    return std::find(types.begin(), types.end(), static_cast<unsigned long>(fs.f_type))
        != types.end();
}

} // namespace rt
