// The script being read: open from construction to destruction, read in blocks.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace rt {

class InputFile {
public:
    // Opens name for reading. Only a regular file is opened: any other kind is refused by its
    // name's status before the open (a FIFO would wait for a writer, a device would act), and
    // again by the open file's own status, in case the name changed in between. Never blocks.
    explicit InputFile(std::string name);
    // Closes quietly: a file still open here is on a failure path already.
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    // Reads up to size bytes into buffer; 0 at the end of the file. Retries an interrupted read.
    std::size_t Read(char *buffer, std::size_t size);
    // The open file's status, as it was when it was opened.
    const struct stat &Status() const { return status_; }
    int Descriptor() const { return fd_; }
    const std::string &Name() const { return name_; }
    // Closes the file; raises when the system reports an error.
    void Close();

private:
    std::string name_;
    int fd_ = -1;
    struct stat status_ {};
};

} // namespace rt
