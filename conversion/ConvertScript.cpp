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
#include <new>

namespace conv {

using rt::EInOutError;

bool ConvertScript(const std::string &scriptName, const Progress &progress)
{
    // The look and then the copy each read the script from its start: what the caller is told
    // never goes back.
    std::uint64_t most = 0;
    Progress onward;
    if (progress)
        onward = [&](std::uint64_t done, std::uint64_t total) {
            most = std::max(most, done);
            return progress(most, total);
        };
    bool replaced = false;
    const auto outcome = [&] {
        return replaced ? text::ConvertedButNotDurable(scriptName) : text::NotChanged(scriptName);
    };
    try {
        // Beside the script: a rename works within one folder's file system only, and the lock
        // and the leftovers are that folder's. Before the script is even opened: another
        // conversion in this folder may be replacing it. Held until the folder is synced: the
        // next conversion here starts from a durable folder.
        const std::string folder = rt::FolderOf(scriptName);
        const rt::FolderLock lock(folder);
        rt::InputFile script(scriptName);
        // Refusals before anything is removed or written: a read-only script is not copied in
        // full first, and leftover working files stay where the folder is read-only.
        // The inode flags first: the kernel's access check reads an immutable file as EPERM alone.
        rt::RequireChangeable(script.Descriptor(), false, rt::text::Replace(scriptName));
        rt::RequireWriteAccess(scriptName, rt::text::Replace(scriptName));
        rt::RequireChangeable(lock.Descriptor(), true, text::MakeWorkingFileIn(folder));
        rt::RequireWriteAccess(folder, text::MakeWorkingFileIn(folder));

        // A converted script stays as it is: its inode, times and other names with it.
        if (IsAlreadyConverted(script, ActiveCopyPath(), onward))
            return false;
        script.Rewind();

        rt::RemoveLeftovers(folder, script.Status());
        rt::WorkingFile work(folder);
        work.CarryAttributesOf(script);
        if (const auto offset = CopyLinesWithLf(script, work, kBlockSize, ActiveCopyPath(), onward))
            rt::Refuse(EINVAL, text::Convert(scriptName), text::SubBeforeEnd(*offset));
        script.Close();
        work.Commit(scriptName, script);
        replaced = true;
        rt::SyncFolderOf(scriptName);
        return true;
    } catch (const EInOutError &e) {
        throw EInOutError(e.ErrorCode(), std::string(e.what()) + ". " + outcome());
    } catch (const std::bad_alloc &) { // unwound by now, the working file's removal included
        throw EInOutError(ENOMEM, text::OutOfMemory(scriptName) + ". " + outcome());
    }
}

} // namespace conv
