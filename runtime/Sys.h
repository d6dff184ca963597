// The system calls the run-time layer makes, behind one table so that tests can make any of
// them fail on purpose (a failing disk, a full disk, a file changed at a chosen instant)
// without a real failing device. Only runtime/ calls through it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace rt {

struct SysCalls {
    int (*open)(const char *path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void *buf, size_t count);
    ssize_t (*write)(int fd, const void *buf, size_t count);
    int (*close)(int fd);
    int (*fsync)(int fd);
    int (*fstat)(int fd, struct stat *st);
    int (*fchmod)(int fd, mode_t mode);
    int (*fchown)(int fd, uid_t uid, gid_t gid);
    int (*stat)(const char *path, struct stat *st);
    int (*lstat)(const char *path, struct stat *st);
    int (*access)(const char *path, int mode);
    int (*rename)(const char *from, const char *to);
    int (*unlink)(const char *path);
    // The access ACL, and the extended attributes other than ACLs, of one open file given to
    // another (libacl's perm_copy_fd, libattr's attr_copy_fd). -1 with errno on failure.
    int (*copyAcl)(int from, int to);
    int (*copyXattrs)(int from, int to);
};

// The table in force. Production code never changes it; a test may swap single entries and
// must restore them (ScopedSysOverride in the tests).
SysCalls &Sys();

// The real calls, for a test that wraps one of them.
const SysCalls &RealSys();

} // namespace rt
