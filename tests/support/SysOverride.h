// Scoped swaps of the run-time layer's system calls, put back however the test ends.
#pragma once

#include "Sys.h"

#include <type_traits>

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
        rt::Sys().*entry_ = replacement;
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

} // namespace testsupport
