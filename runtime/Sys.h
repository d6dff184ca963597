// The system calls the run-time layer makes, behind one table so that tests can make any of
// them fail on purpose (a failing disk, a full disk, a file changed at a chosen instant, another
// conversion holding the folder) without a real failing device. Only runtime/ calls through it.
#pragma once

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace rt {

// Each entry behaves as the system call of its name: a result, or -1 with errno set. An entry
// is a std::function, so that a test's replacement keeps its own state in what it captures.
struct SysCalls {
    std::function<int(const char *path, int flags, mode_t mode)> open;
    std::function<ssize_t(int fd, void *buf, size_t count)> read;
    std::function<ssize_t(int fd, const void *buf, size_t count)> write;
    std::function<off_t(int fd, off_t offset, int whence)> lseek;
    std::function<int(int fd)> close;
    std::function<int(int fd)> fsync;
    // Writes back a range of an open file's dirty pages (sync_file_range): only starts it with
    // SYNC_FILE_RANGE_WRITE; waits for it too with the WAIT flags. Neither flushes the disk.
    std::function<int(int fd, off_t offset, off_t size, unsigned flags)> syncRange;
    std::function<int(int fd, struct stat *st)> fstat;
    std::function<int(int fd, struct statfs *st)> fstatfs;
    std::function<int(const char *path, struct statvfs *st)> statvfs;
    std::function<int(int fd, mode_t mode)> fchmod;
    std::function<int(int fd, uid_t uid, gid_t gid)> fchown;
    std::function<int(int fd, int operation)> flock;
    // The inode flags of an open file (FS_IOC_GETFLAGS: immutable, append only...).
    std::function<int(int fd, int *flags)> getFlags;
    std::function<int(const char *path, struct stat *st)> stat;
    std::function<int(const char *path, struct stat *st)> lstat;
    std::function<ssize_t(const char *path, char *buf, size_t size)> readlink;
    std::function<int(const char *path, int mode)> access;
    std::function<int(int fromDir, const char *from, int toDir, const char *to, int flags)> linkat;
    std::function<int(const char *from, const char *to)> rename;
    std::function<int(const char *path)> unlink;
    // The access ACL of one open file given to another (libacl's perm_copy_fd).
    std::function<int(int from, int to)> copyAcl;
    // The extended attributes other than ACLs and file capabilities of one open file given to
    // another; on failure *failed names the attribute that could not be set, if one was.
    std::function<int(int from, int to, std::string *failed)> copyXattrs;
};

// The table in force. Production code never changes it; a test may swap single entries and
// must restore them (ScopedSysOverride in the tests).
SysCalls &Sys();

// The real calls, for a test that wraps one of them.
const SysCalls &RealSys();

} // namespace rt
