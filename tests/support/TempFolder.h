// A fresh temporary folder that is the current folder for the life of the object.
#pragma once

#include <filesystem>

namespace testsupport {

class TempFolder {
public:
    // Makes the folder under the system's temporary folder and enters it.
    TempFolder();
    // Goes back to the folder that was current, then removes this one with everything in it,
    // whatever a test left read-only or named with bytes that are not valid UTF-8.
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::filesystem::path &Path() const { return path_; }

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

} // namespace testsupport
