// The working file: the new text of a script, written beside it and then renamed over it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace rt {

class InputFile;

class WorkingFile {
public:
    // Creates name as a new file of mode 0600, never through a link: an entry of that name,
    // even a dangling link, fails with EEXIST.
    explicit WorkingFile(std::string name);
    // Unless Replace has renamed it over its target: closes it and removes it.
    ~WorkingFile();
    WorkingFile(const WorkingFile &) = delete;
    WorkingFile &operator=(const WorkingFile &) = delete;

    // Writes all of data, going on after a short or interrupted write. Starts the write-back of
    // each 8 MiB written, so that Replace's fsync waits only for the last of them.
    void Write(const char *data, std::size_t size);

    // Gives the file source's owner and group (where the system allows), permission bits
    // (never setuid or setgid), access ACL and extended attributes; closes source; makes its
    // data durable and closes it; checks that target may be written and still names the file that
    // source read, unchanged; then renames it over target in one step. Raises, leaving target as it
    // was, when any of that fails. Afterwards target holds the new text and the working file is
    // gone; SyncFolderOf(target) then makes the rename itself durable.
    void Replace(const std::string &target, InputFile &source);

    const std::string &Name() const { return name_; }

private:
    void CarryAttributesOf(const InputFile &source);
    void SetMode(mode_t mode);

    std::string name_;
    int fd_ = -1;
    bool replaced_ = false;
    off_t written_ = 0;
    off_t started_ = 0; // the end of the data whose write-back has been started
};

// Raises EACCES, as action, unless the user may write path (what a link leads to) by the
// usual rules. A path with no write bit at all counts as read-only for every user, root
// included, though the kernel would let root write it: a read-only script or folder is its
// owner's "keep out".
void RequireWriteAccess(const std::string &path, const std::string &action);

// Makes the entries of the folder that holds name durable (fsync of the folder), so that a
// rename done in it survives a power cut. A file system that cannot sync a folder is no error.
void SyncFolderOf(const std::string &name);

// The folder that holds name: "." for a bare name.
std::string FolderOf(const std::string &name);

// Removes name if it can; every failure is ignored.
void RemoveQuietly(const std::string &name);

// Whether name is an entry (not followed if a link) that is the same file as st.
bool NamesSameFile(const std::string &name, const struct stat &st);

} // namespace rt
