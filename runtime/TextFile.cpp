// The text-file variable over POSIX descriptors.
#include "TextFile.h"

#include "Sys.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rt {

// Moves bytes between a named file and one buffer that serves either reading or writing, writing_
// telling which; an fd_ of -1 means closed. A name is bound while closed, then Reset or Rewrite
// opens it, and CloseFile hands over what the buffer still holds before the name may be erased or
// renamed. Failures surface as EInOutError carrying the errno value and a text built from the
// action, except in the destructor and TryToSetOwner, which stay silent. The two free functions at
// the end check write access before a replacement and make a folder's entries durable after one.
void RaiseInOutError(int errorCode, const std::string &action)
{
    throw EInOutError(errorCode, action + ": " + std::strerror(errorCode));
}

std::string Quoted(const std::string &name) { return "'" + name + "'"; }

namespace {

// Expects a mode that has already failed S_ISREG: a regular file would fall through to the last
// answer.
const char *KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe (FIFO)";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a special file";
}

// Works on the text alone, without asking the file system: "a.txt" gives ".", "/a.txt" gives "/",
// and "dir/a.txt" gives "dir". The root needs its own case because cutting at slash 0 would leave
// an empty path.
std::string FolderOf(const std::string &name)
{
    const auto slash = name.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return name.substr(0, slash);
}

} // namespace

// A size of 0 becomes 1, since a read of 0 bytes would look like the end of the file. cap_ must
// stay declared before buf_, whose allocation uses it.
TextFile::TextFile(std::size_t bufferSize)
    : cap_(bufferSize == 0 ? 1 : bufferSize),
      buf_(static_cast<char *>(::operator new[](cap_, kBufferAlignment)))
{
}

// Bytes still waiting in the buffer are dropped here; only CloseFile, Sync or a full buffer hands
// them over.
TextFile::~TextFile()
{
    if (fd_ >= 0)
        Sys().close(fd_);
}

void TextFile::AssignFile(std::string name)
{
    RequireClosed("bind");
    name_ = std::move(name);
}

void TextFile::RequireClosed(const char *operation) const
{
    if (fd_ >= 0)
        throw EInOutError(EBUSY,
                          std::string("Cannot ") + operation + " " + Quoted(name_)
                              + ": the file is still open");
}

// The members change only once the descriptor is valid, so a failed open leaves the variable
// closed and usable again.
void TextFile::Open(int flags, mode_t mode, const std::string &action)
{
    RequireClosed("open");
    const int fd = Sys().open(name_.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0)
        RaiseInOutError(errno, action);
    fd_ = fd;
    pos_ = len_ = 0;
    offset_ = 0;
}

void TextFile::Reset()
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer, forever.
    const std::string action = "Cannot open " + Quoted(name_) + " for reading";
    Open(O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, action);
    writing_ = false;
    struct stat st {};
    if (Sys().fstat(fd_, &st) != 0) {
        // Saved first, because close may overwrite errno.
        const int err = errno;
        Sys().close(fd_);
        fd_ = -1;
        RaiseInOutError(err, action);
    }
    // The type is checked on the open descriptor rather than on the name, so the file judged is
    // the one that will be read. The variable is closed again before raising.
    if (!S_ISREG(st.st_mode)) {
        Sys().close(fd_);
        fd_ = -1;
        const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        throw EInOutError(err, action + ": it is " + KindOf(st.st_mode) + ", not a regular file");
    }
}

void TextFile::Rewrite()
{
    // O_EXCL | O_NOFOLLOW: a link planted under this name can never redirect the write.
    Open(O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0600,
         "Cannot create " + Quoted(name_));
    writing_ = true;
}

// At the end of the file read returns 0, which leaves len_ at 0 and makes Peek return an empty
// view. A closed file, or one open for writing, gives the same empty answer without a read.
void TextFile::Fill()
{
    pos_ = len_ = 0;
    if (fd_ < 0 || writing_)
        return;
    for (;;) {
        const ssize_t n = Sys().read(fd_, buf_.get(), cap_);
        if (n >= 0) {
            len_ = static_cast<std::size_t>(n);
            return;
        }
        if (errno != EINTR)
            RaiseInOutError(errno, "Cannot read " + Quoted(name_));
    }
}

// The system may accept fewer bytes than asked: if it takes 4 of 10, the next turn offers the
// remaining 6. An interrupted call is repeated from the same place.
void TextFile::WriteAll(const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = Sys().write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            RaiseInOutError(errno, "Cannot write " + Quoted(name_));
        }
        // No progress and no errno: without this the loop could spin forever, so it is reported as
        // a full disk.
        if (n == 0)
            RaiseInOutError(ENOSPC, "Cannot write " + Quoted(name_));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void TextFile::Flush()
{
    if (!writing_ || len_ == 0)
        return;
    // Emptied first: after a failed write the buffer's bytes are not tried again.
    const std::size_t size = len_;
    len_ = 0;
    WriteAll(buf_.get(), size);
}

void TextFile::RequireWriting() const
{
    if (fd_ < 0 || !writing_)
        throw EInOutError(EBADF,
                          "Cannot write " + Quoted(name_) + ": the file is not open for writing");
}

// Relies on Write having found bytes longer than the free room, or the first copy would read past
// their end. With cap_ 8 and len_ 5, 12 bytes fill the 3 free places, and the 9 left go straight
// to the file; of 6 bytes, the 3 left wait in the buffer.
void TextFile::WriteThrough(std::string_view bytes)
{
    RequireWriting();
    const std::size_t room = cap_ - len_;
    std::memcpy(buf_.get() + len_, bytes.data(), room);
    len_ = cap_;
    bytes.remove_prefix(room);
    Flush();
    if (bytes.size() >= cap_) {
        WriteAll(bytes.data(), bytes.size());
        return;
    }
    std::memcpy(buf_.get(), bytes.data(), bytes.size());
    len_ = bytes.size();
}

void TextFile::FlushForRoom()
{
    RequireWriting();
    Flush();
}

void TextFile::Sync()
{
    Flush();
    if (Sys().fsync(fd_) != 0)
        RaiseInOutError(errno, "Cannot flush " + Quoted(name_) + " to disk");
}

struct stat TextFile::Status() const
{
    struct stat st {};
    if (Sys().fstat(fd_, &st) != 0)
        RaiseInOutError(errno, "Cannot read the status of " + Quoted(name_));
    return st;
}

void TextFile::SetPermissions(mode_t mode)
{
    if (Sys().fchmod(fd_, mode) != 0)
        RaiseInOutError(errno, "Cannot set the permissions of " + Quoted(name_));
}

void TextFile::TryToSetOwner(uid_t uid, gid_t gid)
{
    if (Sys().fchown(fd_, uid, gid) == 0)
        return;
    // Not allowed to give it away: keep the group at least, when we are a member of it.
    Sys().fchown(fd_, static_cast<uid_t>(-1), gid);
}

void TextFile::CloseFile()
{
    if (fd_ < 0)
        throw EInOutError(EBADF, "Cannot close " + Quoted(name_) + ": the file is not open");
    // If this raises, fd_ is still set, and the descriptor is left for the destructor to close.
    Flush();
    const int fd = fd_;
    fd_ = -1; // closed whatever close says: a retry could close another file's descriptor
    if (Sys().close(fd) != 0)
        RaiseInOutError(errno, "Cannot close " + Quoted(name_));
}

void TextFile::Erase()
{
    RequireClosed("erase");
    if (Sys().unlink(name_.c_str()) != 0)
        RaiseInOutError(errno, "Cannot erase " + Quoted(name_));
}

void TextFile::Rename(const std::string &newName)
{
    RequireClosed("rename");
    if (Sys().rename(name_.c_str(), newName.c_str()) != 0)
        RaiseInOutError(errno, "Cannot rename " + Quoted(name_) + " to " + Quoted(newName));
    // Follows only a successful rename, so that later operations and messages use the name the
    // file now has.
    name_ = newName;
}

void RequireWriteAccess(const std::string &path, const std::string &action)
{
    struct stat st {};
    if (Sys().stat(path.c_str(), &st) != 0)
        RaiseInOutError(errno, action);
    // Tested before access, which would let root through: 0444 & 0222 is 0 and is refused, while
    // 0644 leaves 0200 and goes on to the check for this user.
    if ((st.st_mode & 0222) == 0)
        throw EInOutError(EACCES, action + ": " + std::strerror(EACCES) + " (it is read-only)");
    if (Sys().access(path.c_str(), W_OK) != 0)
        RaiseInOutError(errno, action);
}

void SyncFolderOf(const std::string &name)
{
    const std::string folder = FolderOf(name);
    const std::string action = "Cannot flush the folder " + Quoted(folder) + " to disk";
    const int fd = Sys().open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0)
        RaiseInOutError(errno, action);
    // Both results are collected before anything is raised, so the descriptor is closed even when
    // the sync fails; the sync's error is then the one reported.
    const int syncError = Sys().fsync(fd) != 0 ? errno : 0;
    const int closeError = Sys().close(fd) != 0 ? errno : 0;
    if (syncError != 0 || closeError != 0)
        RaiseInOutError(syncError != 0 ? syncError : closeError, action);
}

} // namespace rt
