// The working file over a POSIX descriptor, and the checks around its replacement.
#include "WorkingFile.h"

#include "FileSystems.h"
#include "InputFile.h"
#include "Messages.h"
#include "Sys.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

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

// How much written data waits before its write-back is started: enough that the starts cost
// nothing, little enough that the last one, which Commit's fsync waits for, is short.
constexpr off_t kWriteBehind = off_t{8} << 20;

// ---- the working file's removal when a signal ends the program ----

// What the handler needs, set only with the signals blocked: the name, and the file it must
// still hold (a file another program put there is not removed). The signal may come to another
// thread (Qt runs a few): armed is set last and cleared first, with the ordering of an atomic.
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct Cleanup {
    std::atomic<int> armed{0};
    char name[PATH_MAX] = {};
    struct stat id {};
    struct sigaction saved[3] = {}; // each signal's action before this program's handler
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");
Cleanup g_cleanup;
bool g_cleanupInUse = false;

void OnSignal(int sig)
{
    const int savedErrno = errno;
    struct stat st {};
    if (g_cleanup.armed.exchange(0, std::memory_order_acquire) != 0
        && ::lstat(g_cleanup.name, &st) == 0 && SameFile(st, g_cleanup.id))
        ::unlink(g_cleanup.name);
    // Then the signal does what it did without this handler: blocked while the handler runs, it
    // is delivered again, with the program's own action, as soon as the handler returns.
    for (int i = 0; i < 3; ++i)
        if (kSignals[i] == sig)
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
    for (int i = 0; i < 3; ++i)
        if (::sigaction(kSignals[i], nullptr, &g_cleanup.saved[i]) == 0
            && g_cleanup.saved[i].sa_handler != SIG_IGN)
            ::sigaction(kSignals[i], &action, nullptr);
    return true;
}

void UninstallCleanup()
{
    g_cleanup.armed.store(0, std::memory_order_release);
    for (int i = 0; i < 3; ++i)
        if (g_cleanup.saved[i].sa_handler != SIG_IGN)
            ::sigaction(kSignals[i], &g_cleanup.saved[i], nullptr);
    g_cleanupInUse = false;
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
    struct statvfs vfs {};
    if (err == ENOSPC && Sys().statvfs(FolderOf(name).c_str(), &vfs) == 0 && vfs.f_files > 0
        && vfs.f_favail == 0 && vfs.f_bavail > 0)
        Refuse(err, text::Create(name), text::NoInodesLeft());
    Raise(err, text::Create(name));
}

// A file-size limit (ulimit -f) is named with its size; EFBIG without one is the file system's.
[[noreturn]] void RaiseWrite(int err, const std::string &name)
{
    struct rlimit limit {};
    if (err == EFBIG && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        Refuse(err, text::Write(name), text::FileSizeLimit(limit.rlim_cur));
    Raise(err, text::Write(name));
}

constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// A fresh name in folder that nobody could know in advance. getrandom does not fail for so few
// bytes once the system has started; should it, the name is still made with O_EXCL.
std::string RandomName(const std::string &folder)
{
    unsigned char bytes[WorkingFile::kRandomLetters] = {};
    (void)::getrandom(bytes, sizeof bytes, 0);
    std::string name = (folder == "." ? "" : folder + "/") + WorkingFile::kNamePrefix;
    for (const unsigned char b : bytes)
        name += kLetters[b % (sizeof kLetters - 1)];
    return name;
}

bool IsWorkingFileName(const char *name)
{
    const std::size_t prefix = std::strlen(WorkingFile::kNamePrefix);
    return std::strncmp(name, WorkingFile::kNamePrefix, prefix) == 0
        && std::strlen(name) == prefix + WorkingFile::kRandomLetters
        && std::strspn(name + prefix, kLetters) == WorkingFile::kRandomLetters;
}

// Tries a few fresh names while make answers EEXIST: a name drawn twice is all but impossible,
// so the few tries are for a folder that someone fills with such names on purpose.
template <class Make>
int WithFreshName(const std::string &folder, std::string &name, Make make)
{
    int err = EEXIST;
    for (int attempt = 0; attempt < 8 && err == EEXIST; ++attempt) {
        name = RandomName(folder);
        err = make();
    }
    return err;
}

} // namespace

WorkingFile::WorkingFile(const std::string &folder) : folder_(folder), name_(RandomName(folder))
{
    [[maybe_unused]] static const bool sizeLimitFailsTheWrite
        = ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
    ownsCleanup_ = InstallCleanup(); // false while another working file of this process holds it
    try {
        fd_ = Sys().open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd_ < 0 && !NoUnnamedFiles(errno))
            RaiseCreate(errno, name_);
        // Commit names it through /proc or, as root, by its descriptor: where neither can be
        // done, the file is made with its name from the start.
        if (fd_ >= 0 && (!CanNameUnnamedFiles(fd_) || !KeepsUnnamedFiles(fd_))) {
            Sys().close(fd_);
            fd_ = -1;
        }
        if (fd_ < 0) {
            const SignalsHeld held;
            const int err = WithFreshName(folder_, name_, [&] {
                fd_ = Sys().open(name_.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                                 0600);
                return fd_ >= 0 ? 0 : errno;
            });
            if (fd_ < 0)
                RaiseCreate(err, name_);
            Named();
        }
    } catch (...) {
        if (ownsCleanup_)
            UninstallCleanup();
        if (fd_ >= 0)
            Sys().close(fd_);
        if (state_ == State::Named)
            Sys().unlink(name_.c_str());
        throw;
    }
}

WorkingFile::~WorkingFile()
{
    // The name is removed only while it holds this file as this program left it: a file put
    // there since may have the number of this one's inode, freed by a removal.
    if (fd_ >= 0) {
        if (state_ == State::Named)
            (void)Sys().fstat(fd_, &id_);
        Sys().close(fd_);
    }
    const SignalsHeld held;
    if (ownsCleanup_)
        UninstallCleanup();
    struct stat entry {};
    if (state_ == State::Named && Sys().lstat(name_.c_str(), &entry) == 0 && SameState(entry, id_))
        Sys().unlink(name_.c_str());
}

void WorkingFile::Write(const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = Sys().write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            RaiseWrite(errno, name_);
        }
        if (n == 0)
            Raise(ENOSPC, text::Write(name_));
        data += n;
        size -= static_cast<std::size_t>(n);
        written_ += n;
    }
    if (written_ - started_ >= kWriteBehind) {
        // Only a start: its failure, if the disk fails, is the fsync's to report.
        Sys().syncRange(fd_, started_, written_ - started_, SYNC_FILE_RANGE_WRITE);
        started_ = written_;
    }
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
    // ACLs, the copy falls back on the mode, which is set next.
    if (Sys().copyAcl(source.Descriptor(), fd_) != 0 && errno != EPERM && !NotSupported(errno))
        Raise(errno, text::CopyAcl(name_));
    // After the ACL: a CGI script that loses its execute bit no longer runs. FAT stores no
    // permission bits, and refuses to set them; the mode it shows for every file may still be
    // the one wanted.
    const mode_t mode = st.st_mode & 0777;
    if (Sys().fchmod(fd_, mode) != 0) {
        const int err = errno;
        struct stat now {};
        if ((err != EPERM && !NotSupported(err)) || Sys().fstat(fd_, &now) != 0
            || (now.st_mode & 0777) != mode)
            Raise(err, text::SetPermissions(name_));
    }
    std::string failed;
    if (Sys().copyXattrs(source.Descriptor(), fd_, &failed) != 0 && !NotSupported(errno))
        Raise(errno, failed.empty() ? text::CopyXattrs(name_) : text::CopyXattr(failed, name_));
}

void WorkingFile::GiveName()
{
    const SignalsHeld held;
    // Through /proc, which any user may; or by the descriptor itself, which only a privileged
    // program may, and which spares it the walk through /proc, a cost a small script notices.
    // Each is tried where the other fails.
    const std::string proc = ProcPath(fd_);
    const auto link = [&](bool byDescriptor) {
        const int rc = byDescriptor
            ? Sys().linkat(fd_, "", AT_FDCWD, name_.c_str(), AT_EMPTY_PATH)
            : Sys().linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name_.c_str(), AT_SYMLINK_FOLLOW);
        return rc == 0 ? 0 : errno;
    };
    const bool privileged = ::geteuid() == 0;
    const int err = WithFreshName(folder_, name_, [&] {
        const int first = link(privileged);
        return first == 0 || first == EEXIST ? first : link(!privileged);
    });
    if (err != 0)
        Raise(err, text::Create(name_));
    Named();
}

void WorkingFile::Named()
{
    state_ = State::Named;
    if (Sys().fstat(fd_, &id_) != 0)
        Raise(errno, text::Create(name_));
    if (!ownsCleanup_ || name_.size() >= sizeof g_cleanup.name)
        return;
    g_cleanup.armed.store(0, std::memory_order_release);
    std::memcpy(g_cleanup.name, name_.c_str(), name_.size() + 1);
    g_cleanup.id = id_;
    g_cleanup.armed.store(1, std::memory_order_release);
}

void WorkingFile::Commit(const std::string &target, const InputFile &read)
{
    if (Sys().fsync(fd_) != 0)
        Raise(errno, text::Flush(name_));
    RequireWriteAccess(target, text::Replace(target));
    // The long read, where one is needed, while an unnamed file has no name yet: a kill then
    // leaves nothing.
    read.RequireSameText(text::Replace(target));
    if (state_ == State::Unnamed)
        GiveName();
    // The file as written, to be found again under its name at the end.
    if (Sys().fstat(fd_, &id_) != 0)
        Raise(errno, text::Flush(name_));
    const int fd = fd_;
    fd_ = -1; // closed whatever close says: a retry could close another file's descriptor
    // Some file systems report a failed write-back only here.
    if (Sys().close(fd) != 0)
        Raise(errno, text::Close(name_));

    // From here to the rename only short steps. The name must hold the file written: a
    // conversion that missed this one's lock (through sshfs) may have removed it as a leftover.
    const SignalsHeld held;
    struct stat entry {};
    if (Sys().lstat(name_.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)
        || !SameState(entry, id_))
        Refuse(EAGAIN, text::Replace(target), text::WorkingFileReplaced(name_));
    // The last look at the script, after every read: a save since the copy read it keeps it.
    read.RequireUnchanged(text::Replace(target));
    // One rename, never delete-then-rename: the name is never without a whole text.
    if (Sys().rename(name_.c_str(), target.c_str()) != 0)
        Raise(errno, text::Rename(name_, target));
    state_ = State::Renamed;
    if (ownsCleanup_)
        g_cleanup.armed.store(0, std::memory_order_release);
}

void RemoveLeftovers(const std::string &folder, const struct stat &keep)
{
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return;
    const std::string prefix = folder == "." ? "" : folder + "/";
    while (const dirent *entry = ::readdir(dir.get())) {
        if (!IsWorkingFileName(entry->d_name))
            continue;
        const std::string name = prefix + entry->d_name;
        struct stat st {};
        if (Sys().lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !SameFile(st, keep))
            Sys().unlink(name.c_str());
    }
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
    return slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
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
    if (syncError != 0 && syncError != EINVAL && syncError != EBADF && !NotSupported(syncError))
        Raise(syncError, text::FlushFolder(folder));
    if (closeError != 0)
        Raise(closeError, text::FlushFolder(folder));
}

} // namespace rt
