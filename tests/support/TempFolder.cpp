// The temporary folder of one test.
#include "TempFolder.h"

#include "Files.h"

#include <sys/stat.h>

#include <system_error>

namespace testsupport {
namespace {

// Gives every folder below root its owner's rights back, so that remove_all can empty it.
void MakeRemovable(const std::filesystem::path &root)
{
    std::error_code ec;
    ::chmod(root.c_str(), 0700);
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            ::chmod(it->path().c_str(), 0700);
    }
}

} // namespace

TempFolder::TempFolder()
{
    path_ = MakeScratchFolder("cgi-lf-test");
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    MakeRemovable(path_);
    (void)std::filesystem::remove_all(path_, ec);
}

} // namespace testsupport
