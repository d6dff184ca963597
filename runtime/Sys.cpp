// The real system calls behind the run-time layer's seam.
#include "Sys.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/limits.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace rt {
namespace {

// The libraries' default choice, which leaves the ACLs to perm_copy_fd, less file
// capabilities: a privilege, which a rewritten file never gets, like setuid.
bool CopyThisXattr(const char *name)
{
    return attr_copy_check_permissions(name, nullptr) != 0
        && std::strcmp(name, "security.capability") != 0;
}

// Where neither file has an access ACL, the permissions of each are its mode alone, which the
// caller sets next: libacl would write the source's mode as an ACL, an extended attribute the
// file system turns back into the mode, for nothing (a journal handle on ext4). The working
// file may have been given entries by its folder's default ACL: those are replaced by the copy.
int CopyAclReal(int from, int to)
{
    constexpr const char *kAccessAcl = "system.posix_acl_access";
    if (::fgetxattr(from, kAccessAcl, nullptr, 0) < 0 && errno == ENODATA
        && ::fgetxattr(to, kAccessAcl, nullptr, 0) < 0 && errno == ENODATA)
        return 0;
    // The names only go into the library's own messages, which this program does not ask for.
    return perm_copy_fd("", from, "", to, nullptr);
}

// One attribute at a time, so that a failure can name the attribute that was refused. The
// buffers are of the kernel's own limits on a list of names and on a value: it refuses a larger
// one with E2BIG whatever the buffer.
int CopyXattrsReal(int from, int to, std::string *failed)
{
    const auto names = std::make_unique_for_overwrite<char[]>(XATTR_LIST_MAX);
    const auto value = std::make_unique_for_overwrite<char[]>(XATTR_SIZE_MAX);
    const ssize_t listed = ::flistxattr(from, names.get(), XATTR_LIST_MAX);
    if (listed < 0)
        return -1;
    for (ssize_t at = 0; at < listed;) {
        const char *name = names.get() + at;
        at += static_cast<ssize_t>(std::strlen(name)) + 1;
        if (!CopyThisXattr(name))
            continue;
        const ssize_t size = ::fgetxattr(from, name, value.get(), XATTR_SIZE_MAX);
        if (size < 0 && errno == ENODATA)
            continue; // removed since it was listed
        if (size < 0 || ::fsetxattr(to, name, value.get(), static_cast<size_t>(size), 0) != 0) {
            if (failed != nullptr)
                *failed = name;
            return -1;
        }
    }
    return 0;
}

} // namespace

const SysCalls &RealSys()
{
    static const SysCalls real{
        .open = [](const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); },
        .read = ::read,
        .write = ::write,
        .lseek = ::lseek,
        .close = ::close,
        .fsync = ::fsync,
        .syncRange = ::sync_file_range,
        .fstat = [](int fd, struct stat *st) { return ::fstat(fd, st); },
        .fstatfs = [](int fd, struct statfs *st) { return ::fstatfs(fd, st); },
        .statvfs = [](const char *path, struct statvfs *st) { return ::statvfs(path, st); },
        .fchmod = ::fchmod,
        .fchown = ::fchown,
        .flock = ::flock,
        .getFlags = [](int fd, int *flags) { return ::ioctl(fd, FS_IOC_GETFLAGS, flags); },
        .stat = [](const char *path, struct stat *st) { return ::stat(path, st); },
        .lstat = [](const char *path, struct stat *st) { return ::lstat(path, st); },
        .readlink = ::readlink,
        .access = ::access,
        .linkat = ::linkat,
        .rename = ::rename,
        .unlink = ::unlink,
        .copyAcl = CopyAclReal,
        .copyXattrs = CopyXattrsReal,
    };
    return real;
}

SysCalls &Sys()
{
    static SysCalls table = RealSys();
    return table;
}

} // namespace rt
