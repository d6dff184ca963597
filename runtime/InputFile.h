// The script being read: open from construction to destruction, read in blocks.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct XXH3_state_s; // libxxhash's streaming state

namespace rt {

class InputFile {
public:
    // Opens name for reading. Only a regular file is opened: a symbolic link is refused naming
    // what it points to, any other kind by its name's status before the open (a FIFO would wait
    // for a writer, a device would act), and both again by the open file's own status, in case
    // the name changed in between. Never blocks, never follows a link. Writes back what a
    // shared mapping wrote into the file: a page written back is write-protected, so that the
    // next write through the mapping changes the file's times.
    explicit InputFile(std::string name);
    // Closes quietly: a file still open here is on a failure path already.
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    // Reads up to size bytes into buffer; 0 at the end of the file. Retries an interrupted read.
    std::size_t Read(char *buffer, std::size_t size);
    // Goes to offset; BytesRead and Digest count from there, as if nothing had been read, and
    // with digest false nothing read from there on is digested (a look before the copy).
    void Seek(off_t offset, bool digest = true);
    // Goes back to the first byte, as if nothing had been read.
    void Rewind(bool digest = true) { Seek(0, digest); }
    // The open file's status, as it was when it was opened.
    const struct stat &Status() const { return status_; }
    int Descriptor() const { return fd_; }
    const std::string &Name() const { return name_; }
    // Closes the file; raises when the system reports an error. Status, TimesShowEverySave and
    // Digest stay.
    void Close();

    // Raise EAGAIN, as action, when another program saved the file since it was opened: by a
    // rename over it or by writing into it. RequireSameText reads it again where the times
    // cannot show every save, and compares; RequireUnchanged compares its status (kind,
    // inode, size, modification and change times), a short step, the last before a rename.
    void RequireSameText(const std::string &action) const;
    void RequireUnchanged(const std::string &action) const;

    // Whether this file system's times change with every save, so that a save shows in the
    // status alone. Where they do not (FAT's coarse times, exFAT and `touch -r`, a network or
    // FUSE file system's cached attributes, tmpfs and a write through a shared mapping), what
    // was read is digested, to be read again and compared before the file is replaced.
    bool TimesShowEverySave() const { return timesShowEverySave_; }
    // The number of bytes read since the open or the last Seek, and, where the times cannot
    // show a save, a digest of them (0 elsewhere): XXH3's 64 bits, the same however the reads
    // were cut. Enough to see another program's save or write; not a defence against someone
    // who crafts a collision, who could as well save in the instant before the rename.
    std::uint64_t BytesRead() const { return bytesRead_; }
    std::uint64_t Digest() const;

private:
    std::string name_;
    int fd_ = -1;
    struct stat status_ {};
    bool timesShowEverySave_ = true;
    bool digesting_ = false; // what is read now is digested
    std::uint64_t bytesRead_ = 0;
    // On the heap, where the library puts it on the boundary of 64 bytes that it needs.
    std::unique_ptr<XXH3_state_s, void (*)(XXH3_state_s *)> digest_;
};

} // namespace rt
