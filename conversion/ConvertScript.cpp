// In-place replacement: copy into the working file, make it durable, rename it over the script.
#include "ConvertScript.h"

#include "AlreadyConverted.h"
#include "ConvertTexts.h"
#include "FolderLock.h"
#include "InputFile.h"
#include "LineCopy.h"
#include "Messages.h"
#include "WorkingFile.h"

#include <algorithm>
#include <cerrno>
#include <optional>

namespace conv {
namespace {

using rt::EInOutError;

// Whether the script was replaced; false for one already converted.
bool CopyAndReplace(const std::string &scriptName, const Progress &progress,
                    std::optional<rt::FolderLock> &lock)
{
    // Beside the script: a rename works within one folder's file system only, and the lock and
    // the leftover are that folder's.
    const std::size_t slash = scriptName.rfind('/') + 1; // 0 for a name without a folder
    const std::string workName = scriptName.substr(0, slash) + kWorkingFileName;
    if (scriptName.compare(slash, std::string::npos, kWorkingFileName) == 0)
        rt::Refuse(EINVAL, text::Convert(scriptName), text::IsTheWorkingFile(kWorkingFileName));
    // Before the script is even opened: another conversion in this folder may be replacing it.
    const std::string folder = rt::FolderOf(workName);
    lock.emplace(folder);
    rt::InputFile script(scriptName);
    // A hard link of the working file, or its name in other letters on a file system that
    // ignores case: the leftover's removal below would take the script's text.
    if (rt::NamesSameFile(workName, script.Status()))
        rt::Refuse(EINVAL, text::Convert(scriptName),
                   text::IsAnotherNameOfTheWorkingFile(kWorkingFileName));
    // Refusals before anything is removed or written: a read-only script is not copied in full
    // first, and a leftover working file stays where the folder is read-only.
    // The inode flags first: the kernel's access check reads an immutable file as EPERM alone.
    rt::RequireChangeable(script.Descriptor(), false, rt::text::Replace(scriptName));
    rt::RequireWriteAccess(scriptName, rt::text::Replace(scriptName));
    rt::RequireChangeable(lock->Descriptor(), true, rt::text::Create(workName));
    rt::RequireWriteAccess(folder, rt::text::Create(workName));

    // A converted script stays as it is: its inode, times and other names with it.
    if (IsAlreadyConverted(script, ActiveCopyPath(), progress))
        return false;
    script.Rewind();

    rt::RemoveQuietly(workName);
    rt::WorkingFile work(workName);
    work.CarryAttributesOf(script);
    if (const auto offset = CopyLinesWithLf(script, work, kBlockSize, ActiveCopyPath(), progress))
        rt::Refuse(EINVAL, text::Convert(scriptName), text::SubBeforeEnd(*offset));
    script.Close();
    work.Commit(scriptName, script);
    return true;
}

} // namespace

bool ConvertScript(const std::string &scriptName, const Progress &progress)
{
    // Held until the folder is synced: the next conversion here starts from a durable folder.
    std::optional<rt::FolderLock> lock;
    // The look and then the copy each read the script from its start: what the caller is told
    // never goes back.
    std::uint64_t most = 0;
    Progress onward;
    if (progress)
        onward = [&](std::uint64_t done, std::uint64_t total) {
            most = std::max(most, done);
            return progress(most, total);
        };
    try {
        if (!CopyAndReplace(scriptName, onward, lock))
            return false;
    } catch (const EInOutError &e) {
        throw EInOutError(e.ErrorCode(),
                          std::string(e.what()) + ". " + text::NotChanged(scriptName));
    }
    try {
        rt::SyncFolderOf(scriptName);
    } catch (const EInOutError &e) {
        throw EInOutError(e.ErrorCode(),
                          std::string(e.what()) + ". " + text::ConvertedButNotDurable(scriptName));
    }
    return true;
}

} // namespace conv
