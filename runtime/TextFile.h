// A text-file variable: a bound name, an open descriptor and one buffer, every operation
// I/O-checked (a failure raises EInOutError naming the operation and the file).
#pragma once

#include "InOutError.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>

namespace rt {

class TextFile {
public:
    // Large blocks: the speed of a conversion is the speed of these reads and writes.
    static constexpr std::size_t kDefaultBufferSize = std::size_t{1} << 20;
    // Page-aligned: the kernel copies to and from an unaligned buffer at half the speed.
    static constexpr std::align_val_t kBufferAlignment{4096};

    explicit TextFile(std::size_t bufferSize = kDefaultBufferSize);
    // Closes quietly; a file that is still open here is on a failure path already.
    ~TextFile();
    TextFile(const TextFile &) = delete;
    TextFile &operator=(const TextFile &) = delete;

    // Binds the name, kept as raw bytes, never shortened. The file must be closed.
    void AssignFile(std::string name);
    const std::string &Name() const { return name_; }
    bool IsOpen() const { return fd_ >= 0; }

    // Opens the existing file for reading. Never blocks (a FIFO or device fails at once) and
    // accepts regular files only: anything else fails with a message that says what it is.
    void Reset();
    // Creates the file for writing: a new file only, never through a link (an existing entry
    // of that name fails with EEXIST), mode 0600 until SetPermissions.
    void Rewrite();

    // Reading. The bytes buffered from the current position on; refills when none are left;
    // empty at the end of the file.
    std::string_view Peek()
    {
        if (pos_ == len_)
            Fill();
        return {buf_.get() + pos_, len_ - pos_};
    }
    // Passes n bytes of what Peek returned.
    void Consume(std::size_t n)
    {
        pos_ += n;
        offset_ += n;
    }
    // Bytes passed since the file was opened.
    std::uint64_t Position() const { return offset_; }

    // Writing: the bytes as they are, through the buffer.
    void Write(std::string_view bytes)
    {
        if (bytes.size() <= cap_ - len_) {
            std::memcpy(buf_.get() + len_, bytes.data(), bytes.size());
            len_ += bytes.size();
            return;
        }
        WriteThrough(bytes);
    }
    // Writing in place, for a caller that makes its bytes right in the buffer: the free part
    // of the buffer (handed to the file system first when there is none), then Commit of
    // how many of those bytes were filled.
    std::span<char> Room()
    {
        if (len_ == cap_)
            FlushForRoom();
        return {buf_.get() + len_, cap_ - len_};
    }
    void Commit(std::size_t n) { len_ += n; }
    // Hands the buffer to the file system, then makes the data durable (fsync).
    void Sync();

    // The open file's status (fstat).
    struct stat Status() const;
    // Sets the permission bits of the open file.
    void SetPermissions(mode_t mode);
    // Gives the open file this owner and group where the system allows it; never raises
    // (an ordinary user may not give a file away, and then keeps it).
    void TryToSetOwner(uid_t uid, gid_t gid);

    // Writes what is left in the buffer, then closes. Raises on either failure.
    void CloseFile();
    // Deletes the bound name (the file must be closed).
    void Erase();
    // Renames the bound file (closed) to newName in one step, replacing what newName was.
    void Rename(const std::string &newName);

private:
    void Open(int flags, mode_t mode, const std::string &action);
    void Fill();
    void Flush();
    void WriteAll(const char *data, std::size_t size);
    void WriteThrough(std::string_view bytes);
    void FlushForRoom();
    void RequireClosed(const char *operation) const;
    void RequireWriting() const;

    std::string name_;
    int fd_ = -1;
    bool writing_ = false;
    std::size_t cap_;
    struct AlignedDelete {
        void operator()(char *p) const { ::operator delete[](p, kBufferAlignment); }
    };
    std::unique_ptr<char[], AlignedDelete> buf_;
    std::size_t pos_ = 0; // reading: next byte in buf_
    std::size_t len_ = 0; // bytes held in buf_
    std::uint64_t offset_ = 0;
};

// Raises EACCES unless the user may write path (the file a link leads to) by the usual rules.
// A path with no write bit at all counts as read-only for every user, root included, though
// the kernel would let root write it: a read-only script or folder is the user's "keep out".
void RequireWriteAccess(const std::string &path, const std::string &action);

// Makes the entries of the folder that holds name durable (fsync of the folder), so that a
// rename done in it survives a crash. name is a file name, relative or absolute.
void SyncFolderOf(const std::string &name);

} // namespace rt
