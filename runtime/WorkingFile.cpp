// The working file over a POSIX descriptor, and the checks around its replacement.
#include "WorkingFile.h"

#include "InputFile.h"
#include "Messages.h"
#include "Sys.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace rt {
namespace {

// The answers of a file system that cannot do what was asked at all (FAT stores no mode, a
// FUSE or network file system may have neither ACLs nor a folder sync), as opposed to one
// that failed at it.
bool NotSupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS; }

// Written data waits at most this much before its write-back is started: the disk then works
// while the copy goes on (a fifth of the wall time of a 256 MiB conversion), and Replace's fsync
// waits only for the last of it. 2 MiB did as well, 32 MiB less well.
constexpr off_t kWriteBehind = off_t{8} << 20;

bool SameTime(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

WorkingFile::WorkingFile(std::string name) : name_(std::move(name))
{
    fd_ = Sys().open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                     0600);
    if (fd_ < 0)
        Raise(errno, text::Create(name_));
}

WorkingFile::~WorkingFile()
{
    if (fd_ >= 0)
        Sys().close(fd_);
    if (!replaced_)
        Sys().unlink(name_.c_str());
}

void WorkingFile::Write(const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = Sys().write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Raise(errno, text::Write(name_));
        }
        if (n == 0)
            Raise(ENOSPC, text::Write(name_));
        data += n;
        size -= static_cast<std::size_t>(n);
        written_ += n;
    }
    if (written_ - started_ >= kWriteBehind) {
        // Only a start: its failure, if the disk fails, is the fsync's to report.
        ::sync_file_range(fd_, started_, written_ - started_, SYNC_FILE_RANGE_WRITE);
        started_ = written_;
    }
}

void WorkingFile::SetMode(mode_t mode)
{
    if (Sys().fchmod(fd_, mode) == 0)
        return;
    const int err = errno;
    // FAT stores no permission bits, and refuses to set them; the mode it shows for every
    // file may still be the one wanted.
    struct stat st {};
    if ((err == EPERM || NotSupported(err)) && Sys().fstat(fd_, &st) == 0
        && (st.st_mode & 0777) == mode)
        return;
    Raise(err, text::SetPermissions(name_));
}

void WorkingFile::CarryAttributesOf(const InputFile &source)
{
    const struct stat &st = source.Status();
    // An ordinary user may not give a file away: it then keeps the group, where the user
    // belongs to it. Neither refusal is a reason to leave a script unconverted.
    if (Sys().fchown(fd_, st.st_uid, st.st_gid) != 0)
        Sys().fchown(fd_, static_cast<uid_t>(-1), st.st_gid);
    // A web server given access by an ACL entry must keep it. Where the file system has no
    // ACLs, the copy falls back on the mode, which SetMode then settles.
    if (Sys().copyAcl(source.Descriptor(), fd_) != 0 && errno != EPERM && !NotSupported(errno))
        Raise(errno, text::CopyAcl(name_));
    // After the ACL: a CGI script that loses its execute bit no longer runs.
    SetMode(st.st_mode & 0777);
    if (Sys().copyXattrs(source.Descriptor(), fd_) != 0 && !NotSupported(errno))
        Raise(errno, text::CopyXattrs(name_));
}

void WorkingFile::Replace(const std::string &target, InputFile &source)
{
    CarryAttributesOf(source);
    const struct stat read = source.Status();
    source.Close();
    if (Sys().fsync(fd_) != 0)
        Raise(errno, text::Flush(name_));
    const int fd = fd_;
    fd_ = -1; // closed whatever close says: a retry could close another file's descriptor
    // Some file systems report a failed write-back only here.
    if (Sys().close(fd) != 0)
        Raise(errno, text::Close(name_));

    RequireWriteAccess(target, text::Replace(target));
    // Another program may have saved the script meanwhile, by a rename over it or by writing
    // into it: its text must not be replaced by the converted old one.
    struct stat now {};
    if (Sys().stat(target.c_str(), &now) != 0)
        Raise(errno, text::Replace(target));
    if (now.st_dev != read.st_dev || now.st_ino != read.st_ino || now.st_size != read.st_size
        || !SameTime(now.st_mtim, read.st_mtim) || !SameTime(now.st_ctim, read.st_ctim))
        Refuse(EAGAIN, text::Replace(target), text::ChangedMeanwhile());

    // One rename, never delete-then-rename: the name is never without a whole text.
    if (Sys().rename(name_.c_str(), target.c_str()) != 0)
        Raise(errno, text::Rename(name_, target));
    replaced_ = true;
}

void RequireWriteAccess(const std::string &path, const std::string &action)
{
    struct stat st {};
    if (Sys().stat(path.c_str(), &st) != 0)
        Raise(errno, action);
    if ((st.st_mode & 0222) == 0)
        Refuse(EACCES, action, S_ISDIR(st.st_mode) ? text::ReadOnlyFolder() : text::ReadOnlyFile());
    if (Sys().access(path.c_str(), W_OK) != 0)
        Raise(errno, action);
}

std::string FolderOf(const std::string &name)
{
    const auto slash = name.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return name.substr(0, slash);
}

void SyncFolderOf(const std::string &name)
{
    const std::string folder = FolderOf(name);
    const int fd = Sys().open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0)
        Raise(errno, text::FlushFolder(folder));
    const int syncError = Sys().fsync(fd) != 0 ? errno : 0;
    const int closeError = Sys().close(fd) != 0 ? errno : 0;
    // EINVAL and EBADF are how some FUSE and network file systems say that a folder cannot be
    // synced there at all; the rename is then as durable as that file system makes it.
    const bool cannotSync = syncError == EINVAL || syncError == EBADF || NotSupported(syncError);
    if (syncError != 0 && !cannotSync)
        Raise(syncError, text::FlushFolder(folder));
    if (closeError != 0)
        Raise(closeError, text::FlushFolder(folder));
}

void RemoveQuietly(const std::string &name) { Sys().unlink(name.c_str()); }

bool NamesSameFile(const std::string &name, const struct stat &st)
{
    struct stat entry {};
    return Sys().lstat(name.c_str(), &entry) == 0 && entry.st_dev == st.st_dev
        && entry.st_ino == st.st_ino;
}

} // namespace rt
