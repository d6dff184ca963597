// Scoped swaps of the run-time layer's system calls, put back however the test ends.
#pragma once

#include "Sys.h"

#include <fcntl.h>

#include <cerrno>
#include <ostream>
#include <type_traits>
#include <utility>

namespace testsupport {

// Replaces one entry, e.g.
//   ScopedSysOverride noChown(&rt::SysCalls::fchown, [](int, uid_t, gid_t) { ...; return -1; });
// The replacement is taken as the entry's own type, so a captureless lambda converts.
template <class Fn>
class ScopedSysOverride {
public:
    ScopedSysOverride(Fn rt::SysCalls::*entry, std::type_identity_t<Fn> replacement)
        : entry_(entry),
          saved_(rt::Sys().*entry)
    {
        rt::Sys().*entry_ = std::move(replacement);
    }
    ~ScopedSysOverride() { rt::Sys().*entry_ = saved_; }
    ScopedSysOverride(const ScopedSysOverride &) = delete;
    ScopedSysOverride &operator=(const ScopedSysOverride &) = delete;

private:
    Fn rt::SysCalls::*entry_;
    Fn saved_;
};

// Keeps the whole table as it was at construction and puts it back at the end of the scope,
// for a test that swaps many entries at once.
class ScopedSysTable {
public:
    ScopedSysTable() : saved_(rt::Sys()) {}
    ~ScopedSysTable() { rt::Sys() = saved_; }
    ScopedSysTable(const ScopedSysTable &) = delete;
    ScopedSysTable &operator=(const ScopedSysTable &) = delete;

private:
    rt::SysCalls saved_;
};

// How a test has the working file made: unnamed where the file system allows it (as the test
// folder's does), or under its hidden name from the start, as on btrfs, FAT and FUSE.
enum class Making { Unnamed, Named };

inline const char *NameOf(Making making) { return making == Making::Unnamed ? "Unnamed" : "Named"; }
// How GoogleTest shows a Making in a test's name and in a failure's text.
inline void PrintTo(Making making, std::ostream *out) { *out << NameOf(making); }

// For the life of the object, the file system seems to make no file with no name (O_TMPFILE
// fails with EOPNOTSUPP), as on FAT and FUSE: the working file has its name all along.
class ScopedNoUnnamedFiles {
public:
    ScopedNoUnnamedFiles()
        : override_(&rt::SysCalls::open, [](const char *path, int flags, mode_t mode) {
              if ((flags & O_TMPFILE) == O_TMPFILE) {
                  errno = EOPNOTSUPP;
                  return -1;
              }
              return rt::RealSys().open(path, flags, mode);
          })
    {
    }

private:
    ScopedSysOverride<decltype(rt::SysCalls::open)> override_;
};

} // namespace testsupport
