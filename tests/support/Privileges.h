// An ordinary user for the tests that run as root (as in CI) and drop root's rights in a child.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

namespace testsupport {

// nobody, in its own group nogroup only.
inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

// Makes the calling process uid in group gid, with no other groups, for good (real, effective
// and saved ids). Only calls that are safe after fork. False where one of them failed.
inline bool BecomeUser(uid_t uid, gid_t gid)
{
    return ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0
        && ::setresuid(uid, uid, uid) == 0;
}

} // namespace testsupport
