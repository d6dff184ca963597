// media-passthrough: a FUSE pass-through to a backing folder whose folder fsync answers a chosen
// error.
//
// Usage: media-passthrough ERROR BACKING MOUNTPOINT [FUSE OPTIONS...]
// ERROR is EINVAL, ENOTSUP, EIO or OK (the folder fsync succeeds). Everything but the folder
// fsync is passed to BACKING unchanged, so a conversion there meets only that one answer.
// With MEDIA_PASSTHROUGH_RATES=READ:WRITE in the environment (megabytes a second), each read and
// write takes as long as it would at that rate: a slow medium, such as a USB stick or a network.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

int gRoot = -1;
int gFsyncDirError = 0;
double gReadRate = 0; // bytes a second; 0: as fast as the backing folder
double gWriteRate = 0;

// The time that size bytes take at rate (the mount is single-threaded: it holds every request).
void Pace(double rate, std::size_t size)
{
    if (rate <= 0)
        return;
    const double seconds = static_cast<double>(size) / rate;
    timespec wait{
        static_cast<time_t>(seconds),
        static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {}
}

// FUSE hands over absolute paths; the backing folder's descriptor resolves them, so the
// mount point itself is never looked up through the mount (which would deadlock).
const char *Rel(const char *path)
{
    // The *at calls ignore their folder descriptor for an absolute path, so the leading slashes
    // must go: "/a/b" becomes "a/b".
    while (*path == '/')
        ++path;
    // The mount's root "/" leaves an empty string, which the *at calls reject with ENOENT; "."
    // names the backing folder itself.
    return *path != '\0' ? path : ".";
}

// FUSE handlers report errors as negated errno values. Call this straight after the failing call,
// before a close or another call can change errno.
int Fail() { return -errno; }

int GetAttr(const char *path, struct stat *st, struct fuse_file_info *fi)
{
    // With a handle, the open descriptor answers, which still works once the file's name is gone.
    // By path, a symbolic link is described itself, not its target.
    const int r = fi != nullptr ? fstat(static_cast<int>(fi->fh), st)
                                : fstatat(gRoot, Rel(path), st, AT_SYMLINK_NOFOLLOW);
    return r == 0 ? 0 : Fail();
}

int Access(const char *path, int mask)
{
    // AT_EACCESS checks with the effective ids, the ones the other calls here act with, rather
    // than the real ids.
    return faccessat(gRoot, Rel(path), mask, AT_EACCESS) == 0 ? 0 : Fail();
}

int ReadDir(const char *path, void *buf, fuse_fill_dir_t filler, off_t, struct fuse_file_info *,
            enum fuse_readdir_flags)
{
    const int fd = openat(gRoot, Rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Fail();
    // On success the stream owns fd and closedir closes it; on failure fd is still ours to close.
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        // Saved first, since close may overwrite errno.
        const int err = errno;
        close(fd);
        return -err;
    }
    while (const dirent *entry = readdir(dir)) {
        // Offset 0 has FUSE collect the whole listing in one call, so the handler's own offset
        // argument goes unused.
        if (filler(buf, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0)) != 0)
            break;
    }
    closedir(dir);
    return 0;
}

// The one answer this file system exists for: fsync(2) of a folder on the mount gets it.
int FsyncDir(const char *, int, struct fuse_file_info *) { return -gFsyncDirError; }

int Open(const char *path, struct fuse_file_info *fi)
{
    const int fd = openat(gRoot, Rel(path), fi->flags | O_CLOEXEC);
    if (fd < 0)
        return Fail();
    // The descriptor lives in the handle until Release closes it; Read, Write, Fsync and the
    // handle branches elsewhere take it from there.
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int Create(const char *path, mode_t mode, struct fuse_file_info *fi)
{
    const int fd = openat(gRoot, Rel(path), fi->flags | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0)
        return Fail();
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int Read(const char *, char *buf, size_t size, off_t offset, struct fuse_file_info *fi)
{
    const ssize_t n = pread(static_cast<int>(fi->fh), buf, size, offset);
    if (n > 0)
        Pace(gReadRate, static_cast<std::size_t>(n));
    return n >= 0 ? static_cast<int>(n) : Fail();
}

int Write(const char *, const char *buf, size_t size, off_t offset, struct fuse_file_info *fi)
{
    const ssize_t n = pwrite(static_cast<int>(fi->fh), buf, size, offset);
    if (n > 0)
        Pace(gWriteRate, static_cast<std::size_t>(n));
    return n >= 0 ? static_cast<int>(n) : Fail();
}

int Release(const char *, struct fuse_file_info *fi)
{
    // FUSE ignores what a release handler returns, so a close error has nowhere to go.
    close(static_cast<int>(fi->fh));
    return 0;
}

int Fsync(const char *, int datasync, struct fuse_file_info *fi)
{
    const int fd = static_cast<int>(fi->fh);
    // Unlike FsyncDir, this really syncs the backing file and reports its true result.
    return (datasync != 0 ? fdatasync(fd) : fsync(fd)) == 0 ? 0 : Fail();
}

// With flags 0 unlinkat refuses folders; RmDir passes AT_REMOVEDIR for those.
int Unlink(const char *path) { return unlinkat(gRoot, Rel(path), 0) == 0 ? 0 : Fail(); }

int MkDir(const char *path, mode_t mode)
{
    return mkdirat(gRoot, Rel(path), mode) == 0 ? 0 : Fail();
}

int RmDir(const char *path) { return unlinkat(gRoot, Rel(path), AT_REMOVEDIR) == 0 ? 0 : Fail(); }

int Rename(const char *from, const char *to, unsigned int flags)
{
    // renameat2 carries flags such as RENAME_NOREPLACE through to the backing folder; plain
    // renameat has no place for them.
    return renameat2(gRoot, Rel(from), gRoot, Rel(to), flags) == 0 ? 0 : Fail();
}

int ChMod(const char *path, mode_t mode, struct fuse_file_info *fi)
{
    const int r = fi != nullptr ? fchmod(static_cast<int>(fi->fh), mode)
                                : fchmodat(gRoot, Rel(path), mode, 0);
    return r == 0 ? 0 : Fail();
}

int ChOwn(const char *path, uid_t uid, gid_t gid, struct fuse_file_info *fi)
{
    // By path, the owner of a symbolic link itself changes, whereas ChMod's flags of 0 follow the
    // link.
    const int r = fi != nullptr ? fchown(static_cast<int>(fi->fh), uid, gid)
                                : fchownat(gRoot, Rel(path), uid, gid, AT_SYMLINK_NOFOLLOW);
    return r == 0 ? 0 : Fail();
}

int Truncate(const char *path, off_t size, struct fuse_file_info *fi)
{
    if (fi != nullptr)
        return ftruncate(static_cast<int>(fi->fh), size) == 0 ? 0 : Fail();
    // There is no truncate call relative to a folder descriptor, so the file is opened for writing
    // just for this.
    const int fd = openat(gRoot, Rel(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return Fail();
    // Fail reads errno here, before close can change it.
    const int r = ftruncate(fd, size) == 0 ? 0 : Fail();
    close(fd);
    return r;
}

int UTimens(const char *path, const struct timespec tv[2], struct fuse_file_info *fi)
{
    const int r = fi != nullptr ? futimens(static_cast<int>(fi->fh), tv)
                                : utimensat(gRoot, Rel(path), tv, AT_SYMLINK_NOFOLLOW);
    return r == 0 ? 0 : Fail();
}

int StatFs(const char *, struct statvfs *st) { return fstatvfs(gRoot, st) == 0 ? 0 : Fail(); }

// Matches the exact, case-sensitive name. An unknown name leaves gFsyncDirError as it was and
// returns false, which main answers with the usage text.
bool ParseError(const std::string &name)
{
    if (name == "OK")
        gFsyncDirError = 0;
    else if (name == "EINVAL")
        gFsyncDirError = EINVAL;
    else if (name == "ENOTSUP")
        gFsyncDirError = ENOTSUP;
    else if (name == "EIO")
        gFsyncDirError = EIO;
    else
        return false;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4 || !ParseError(argv[1])) {
        std::fprintf(stderr,
                     "usage: media-passthrough EINVAL|ENOTSUP|EIO|OK BACKING MOUNTPOINT "
                     "[FUSE OPTIONS...]\n");
        return 2;
    }
    if (const char *rates = std::getenv("MEDIA_PASSTHROUGH_RATES")) {
        double read = 0;
        double write = 0;
        if (std::sscanf(rates, "%lf:%lf", &read, &write) != 2 || read <= 0 || write <= 0) {
            std::fprintf(stderr,
                         "media-passthrough: MEDIA_PASSTHROUGH_RATES is READ:WRITE in MB/s\n");
            return 2;
        }
        gReadRate = read * 1e6;
        gWriteRate = write * 1e6;
    }
    gRoot = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (gRoot < 0) {
        std::fprintf(stderr, "media-passthrough: %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    // The process's umask would otherwise strip bits from every mode the mount is asked for.
    umask(0);

    fuse_operations ops{};
    ops.getattr = GetAttr;
    ops.access = Access;
    ops.readdir = ReadDir;
    ops.fsyncdir = FsyncDir;
    ops.open = Open;
    ops.create = Create;
    ops.read = Read;
    ops.write = Write;
    ops.release = Release;
    ops.fsync = Fsync;
    ops.unlink = Unlink;
    ops.mkdir = MkDir;
    ops.rmdir = RmDir;
    ops.rename = Rename;
    ops.chmod = ChMod;
    ops.chown = ChOwn;
    ops.truncate = Truncate;
    ops.utimens = UTimens;
    ops.statfs = StatFs;

    std::vector<char *> args{argv[0], argv[3]};
    for (int i = 4; i < argc; ++i)
        args.push_back(argv[i]);
    return fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
}
