// The working file over a POSIX descriptor, and the checks around its replacement.
#include "WorkingFile.h"

#include "FileSystems.h"
#include "InputFile.h"
#include "Messages.h"
#include "Sys.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace rt {
namespace {

// The answers of a file system that cannot do what was asked at all (FAT stores no mode, a
// FUSE or network file system may have neither ACLs nor a folder sync), as opposed to one
// that failed at it.
bool NotSupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS; }

// How a kernel or a file system says that it cannot make an unnamed file: EOPNOTSUPP from the
// file system, EISDIR from a kernel that reads O_TMPFILE as a plain O_DIRECTORY.
bool NoUnnamedFiles(int err) { return NotSupported(err) || err == EISDIR || err == EINVAL; }

// File systems on which an unnamed file, synced, then named and renamed over the script, comes
// back whole after a power cut (scripts/powercut). On btrfs it does not: the fsync of a file that
// has no name yet does not log where its data lies, and the renamed script came back empty. Any
// file system not known to keep it gets the named working file, whose fsync does.
bool KeepsUnnamedFiles(int fd)
{
    // tmpfs and ramfs: nothing survives a power cut there anyway.
    return IsOnFileSystem(fd, {EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC, TMPFS_MAGIC, RAMFS_MAGIC});
}

// Written data waits at most this much before its write-back is started: the disk then works
// while the copy goes on, and Commit's fsync waits only for the last of it. Large enough that
// the starts cost nothing, small enough that the last one is short (bench/compare times it).
constexpr off_t kWriteBehind = off_t{8} << 20;

bool SameTime(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The same file, and not written since: the working file as this program left it.
bool SameState(const struct stat &a, const struct stat &b)
{
    return SameFile(a, b) && a.st_size == b.st_size && SameTime(a.st_mtim, b.st_mtim)
        && SameTime(a.st_ctim, b.st_ctim);
}

// ---- the working file's removal when a signal ends the program ----

// What the handler needs, set only with the signals blocked: the name, and the file it must
// still hold (a file another program put there is not removed). The signal may come to another
// thread (Qt runs a few): armed is set last and cleared first, with the ordering of an atomic.
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct Cleanup {
    std::atomic<int> armed{0};
    char name[PATH_MAX] = {};
    dev_t dev = 0;
    ino_t ino = 0;
    struct sigaction saved[3] = {};
    bool installed[3] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");
Cleanup g_cleanup;
bool g_cleanupInUse = false;

void OnSignal(int sig)
{
    const int savedErrno = errno;
    struct stat st {};
    if (g_cleanup.armed.exchange(0, std::memory_order_acquire) != 0
        && ::lstat(g_cleanup.name, &st) == 0 && st.st_dev == g_cleanup.dev
        && st.st_ino == g_cleanup.ino)
        ::unlink(g_cleanup.name);
    // Then the signal does what it did without this handler: blocked while the handler runs, it
    // is delivered again, with the program's own action, as soon as the handler returns.
    for (int i = 0; i < 3; ++i)
        if (kSignals[i] == sig && g_cleanup.installed[i])
            ::sigaction(sig, &g_cleanup.saved[i], nullptr);
    (void)::raise(sig);
    errno = savedErrno;
}

// Blocks the three signals for its scope, so that the name and the handler's record of it
// change together.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t set;
        sigemptyset(&set);
        for (const int sig : kSignals)
            sigaddset(&set, sig);
        ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t saved_;
};

// A signal the program ignores (nohup) stays ignored.
bool InstallCleanup()
{
    if (g_cleanupInUse)
        return false;
    g_cleanupInUse = true;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (const int sig : kSignals)
        sigaddset(&action.sa_mask, sig);
    for (int i = 0; i < 3; ++i) {
        struct sigaction old {};
        g_cleanup.installed[i] = ::sigaction(kSignals[i], nullptr, &old) == 0
            && old.sa_handler != SIG_IGN && ::sigaction(kSignals[i], &action, &old) == 0;
        g_cleanup.saved[i] = old;
    }
    return true;
}

void UninstallCleanup()
{
    g_cleanup.armed.store(0, std::memory_order_release);
    for (int i = 0; i < 3; ++i)
        if (g_cleanup.installed[i])
            ::sigaction(kSignals[i], &g_cleanup.saved[i], nullptr);
    g_cleanupInUse = false;
}

// Call with the signals held.
void Arm(const std::string &name, const struct stat &id)
{
    if (name.size() >= sizeof g_cleanup.name)
        return;
    g_cleanup.armed.store(0, std::memory_order_release);
    std::memcpy(g_cleanup.name, name.c_str(), name.size() + 1);
    g_cleanup.dev = id.st_dev;
    g_cleanup.ino = id.st_ino;
    g_cleanup.armed.store(1, std::memory_order_release);
}

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Whether Commit can give the unnamed file fd a name: through /proc, which shows this process's
// descriptors or does not for its whole life (it is looked at once, a path walk through /proc
// that costs more than the rest of the file's making), or as root without it.
bool CanNameUnnamedFiles(int fd)
{
    if (::geteuid() == 0)
        return true;
    static std::atomic<int> procShowsDescriptors{-1}; // -1: not looked at yet
    if (procShowsDescriptors.load(std::memory_order_relaxed) < 0) {
        struct stat mine {
        }, proc{};
        if (Sys().fstat(fd, &mine) == 0 && Sys().stat(ProcPath(fd).c_str(), &proc) == 0)
            procShowsDescriptors.store(SameFile(mine, proc) ? 1 : 0, std::memory_order_relaxed);
    }
    return procShowsDescriptors.load(std::memory_order_relaxed) == 1;
}

// ENOSPC while space is free: out of inodes, which "the disk is full" would hide.
[[noreturn]] void RaiseCreate(int err, const std::string &name)
{
    if (err == ENOSPC) {
        const int dir = Sys().open(FolderOf(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        struct statvfs vfs {};
        const bool noInodes = dir >= 0 && Sys().fstatvfs(dir, &vfs) == 0 && vfs.f_files > 0
            && vfs.f_favail == 0 && vfs.f_bavail > 0;
        if (dir >= 0)
            Sys().close(dir);
        if (noInodes)
            Refuse(err, text::Create(name), text::NoInodesLeft());
    }
    Raise(err, text::Create(name));
}

} // namespace

WorkingFile::WorkingFile(std::string name) : name_(std::move(name))
{
    const bool cleanup = InstallCleanup();
    try {
        // An entry of that name now would be refused only at the end, as another program's.
        struct stat entry {};
        if (Sys().lstat(name_.c_str(), &entry) == 0)
            Raise(EEXIST, text::Create(name_));
        fd_ = Sys().open(FolderOf(name_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            madeUnnamed_ = true;
            // Commit names it through /proc or, as root, by its descriptor: where neither can be
            // done, the file is made with its name from the start.
            if (!CanNameUnnamedFiles(fd_) || !KeepsUnnamedFiles(fd_)) {
                Sys().close(fd_);
                fd_ = -1;
                madeUnnamed_ = false;
            }
        } else if (!NoUnnamedFiles(errno)) {
            RaiseCreate(errno, name_);
        }
        if (fd_ < 0) {
            const SignalsHeld held;
            fd_ = Sys().open(name_.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
            if (fd_ < 0)
                RaiseCreate(errno, name_);
            named_ = true;
            idKnown_ = Sys().fstat(fd_, &id_) == 0;
            if (idKnown_ && cleanup)
                Arm(name_, id_);
        }
    } catch (...) {
        if (cleanup)
            UninstallCleanup();
        throw;
    }
    ownsCleanup_ = cleanup; // false while another working file of this process holds it
}

WorkingFile::~WorkingFile()
{
    if (fd_ >= 0)
        Sys().close(fd_);
    const SignalsHeld held;
    if (ownsCleanup_)
        UninstallCleanup();
    struct stat entry {};
    if (!committed_ && named_
        && (!idKnown_
            || (Sys().lstat(name_.c_str(), &entry) == 0
                && (finalKnown_ ? SameState(entry, id_) : SameFile(entry, id_)))))
        Sys().unlink(name_.c_str());
}

void WorkingFile::Write(const char *data, std::size_t size)
{
    if (!madeUnnamed_)
        writtenDigest_.Add(data, size);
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
    // An ordinary user may not give a file away, nor give it a group they are not in; FAT
    // refuses any owner but the mount's, which every file there shows already.
    if (Sys().fchown(fd_, st.st_uid, st.st_gid) != 0) {
        const int err = errno;
        struct stat now {};
        if (Sys().fstat(fd_, &now) != 0 || now.st_uid != st.st_uid || now.st_gid != st.st_gid)
            Refuse(err, text::KeepOwner(source.Name()), text::OwnerNotKept(st.st_uid, st.st_gid));
    }
    // A web server given access by an ACL entry must keep it. Where the file system has no
    // ACLs, the copy falls back on the mode, which SetMode then settles.
    if (Sys().copyAcl(source.Descriptor(), fd_) != 0 && errno != EPERM && !NotSupported(errno))
        Raise(errno, text::CopyAcl(name_));
    // After the ACL: a CGI script that loses its execute bit no longer runs.
    SetMode(st.st_mode & 0777);
    std::string failed;
    if (Sys().copyXattrs(source.Descriptor(), fd_, &failed) != 0 && !NotSupported(errno)) {
        const int err = errno;
        Raise(err, failed.empty() ? text::CopyXattrs(name_) : text::CopyXattr(failed, name_));
    }
}

void WorkingFile::GiveName(const std::string &target)
{
    const SignalsHeld held;
    // Through /proc, which any user may; or by the descriptor itself, which only a privileged
    // program may, and which spares it the walk through /proc, a cost a small script notices.
    // Each is tried where the other fails.
    const std::string proc = ProcPath(fd_);
    const auto throughProc = [&] {
        const int rc
            = Sys().linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name_.c_str(), AT_SYMLINK_FOLLOW);
        return rc == 0 ? 0 : errno;
    };
    const auto byDescriptor = [&] {
        const int rc = Sys().linkat(fd_, "", AT_FDCWD, name_.c_str(), AT_EMPTY_PATH);
        return rc == 0 ? 0 : errno;
    };
    const bool privileged = ::geteuid() == 0;
    int err = privileged ? byDescriptor() : throughProc();
    if (err != 0 && err != EEXIST)
        err = privileged ? throughProc() : byDescriptor();
    if (err == EEXIST)
        Refuse(EEXIST, text::Replace(target), text::WorkingFileTaken(name_));
    if (err != 0)
        Raise(err, text::Create(name_));
    named_ = true;
    idKnown_ = Sys().fstat(fd_, &id_) == 0;
    if (!idKnown_) {
        err = errno;
        Raise(err, text::Create(name_));
    }
    if (ownsCleanup_)
        Arm(name_, id_);
}

void WorkingFile::Commit(const std::string &target, const InputFile &read)
{
    if (Sys().fsync(fd_) != 0)
        Raise(errno, text::Flush(name_));

    RequireWriteAccess(target, text::Replace(target));
    // Another program may have saved the script meanwhile, by a rename over it or by writing
    // into it: its text must not be replaced by the converted old one. Where the times cannot
    // show it, the bytes can: the long look, before the working file takes its name.
    const struct stat &was = read.Status();
    const auto unchanged = [&] {
        struct stat now {};
        if (Sys().lstat(target.c_str(), &now) != 0)
            Raise(errno, text::Replace(target));
        if (!SameFile(now, was) || !S_ISREG(now.st_mode) || now.st_size != was.st_size
            || !SameTime(now.st_mtim, was.st_mtim) || !SameTime(now.st_ctim, was.st_ctim))
            Refuse(EAGAIN, text::Replace(target), text::ChangedMeanwhile());
    };
    unchanged();
    if (!read.TimesShowEverySave()) {
        InputFile again(target);
        std::vector<char> buffer(std::size_t{1} << 20);
        while (again.Read(buffer.data(), buffer.size()) != 0) {}
        if (!SameFile(again.Status(), was) || again.BytesRead() != read.BytesRead()
            || again.Digest() != read.Digest())
            Refuse(EAGAIN, text::Replace(target), text::ChangedMeanwhile());
    }

    // From here to the rename only short steps: an unnamed working file has its name for
    // microseconds only.
    if (!named_)
        GiveName(target);
    // The file as written: another program that writes into it under its name (echo junk >
    // my-temp.cgi) changes its size or times.
    if (Sys().fstat(fd_, &id_) != 0)
        Raise(errno, text::Flush(name_));
    idKnown_ = finalKnown_ = true;
    const int fd = fd_;
    fd_ = -1; // closed whatever close says: a retry could close another file's descriptor
    // Some file systems report a failed write-back only here.
    if (Sys().close(fd) != 0)
        Raise(errno, text::Close(name_));
    unchanged();
    // Under its name all along, the file may have been cut and written into by another program
    // while it was written: its bytes must still be the ones written. One more read of it, only
    // where the file had its name from the start (btrfs, FAT, exFAT, FUSE).
    if (!madeUnnamed_ && !ReadsAsWritten())
        Refuse(EAGAIN, text::Replace(target), text::WorkingFileReplaced(name_));

    // The last look before the rename: the name must hold the file written, not another
    // program's file put in its place, which would otherwise take the script's name.
    const SignalsHeld held;
    struct stat entry {};
    if (Sys().lstat(name_.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)
        || !SameState(entry, id_))
        Refuse(EAGAIN, text::Replace(target), text::WorkingFileReplaced(name_));
    // One rename, never delete-then-rename: the name is never without a whole text.
    if (Sys().rename(name_.c_str(), target.c_str()) != 0)
        Raise(errno, text::Rename(name_, target));
    committed_ = true;
    if (ownsCleanup_)
        g_cleanup.armed.store(0, std::memory_order_release);
}

bool WorkingFile::ReadsAsWritten() const
{
    const int fd = Sys().open(name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    struct stat st {};
    bool same = Sys().fstat(fd, &st) == 0 && SameState(st, id_);
    Digest read;
    std::vector<char> buffer(std::size_t{1} << 20);
    while (same) {
        const ssize_t n = Sys().read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            same = n == 0;
            break;
        }
        read.Add(buffer.data(), static_cast<std::size_t>(n));
    }
    Sys().close(fd);
    return same && read.Bytes() == writtenDigest_.Bytes() && read.Value() == writtenDigest_.Value();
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

void RequireChangeable(int fd, bool folder, const std::string &action)
{
    int flags = 0;
    if (Sys().getFlags(fd, &flags) != 0)
        return;
    if ((flags & FS_IMMUTABLE_FL) != 0)
        Refuse(EPERM, action, folder ? text::ProtectedFolder() : text::ProtectedFile());
    if ((flags & FS_APPEND_FL) != 0)
        Refuse(EPERM, action, folder ? text::AppendOnlyFolder() : text::ProtectedFile());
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
    return Sys().lstat(name.c_str(), &entry) == 0 && SameFile(entry, st);
}

} // namespace rt
