// A fresh temporary folder that is the current folder for one test, and small file helpers.
#pragma once

#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {

class TestFolder {
public:
    TestFolder()
    {
        std::string pattern
            = (std::filesystem::temp_directory_path() / "cgi-lf-test-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~TestFolder()
    {
        std::filesystem::current_path(previous_);
        std::error_code ec;
        // A test may leave a folder read-only; make it removable again.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TestFolder(const TestFolder &) = delete;
    TestFolder &operator=(const TestFolder &) = delete;

    const std::filesystem::path &Path() const { return path_; }

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

// A fixture that could not be made fails the test loudly (a full disk, say), never quietly.
inline void WriteFile(const std::string &name, const std::string &bytes, mode_t mode = 0644)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out || ::chmod(name.c_str(), mode) != 0)
        throw std::runtime_error("cannot write the fixture " + name);
}

// A file that cannot be opened reads as a marker that no expected text equals.
inline std::string ReadFile(const std::string &name)
{
    std::ifstream in(name, std::ios::binary);
    if (!in)
        return "<cannot open " + name + ">";
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool Exists(const std::string &name)
{
    struct stat st {};
    return ::lstat(name.c_str(), &st) == 0;
}

inline mode_t ModeOf(const std::string &name)
{
    struct stat st {};
    ::lstat(name.c_str(), &st);
    return st.st_mode;
}

// The names in a folder, sorted: what a test expects a folder to hold, and nothing more.
inline std::vector<std::string> Entries(const std::filesystem::path &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace testsupport
