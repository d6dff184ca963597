// In-place replacement: copy into the working file, make it durable, rename it over the script.
#include "ConvertScript.h"

#include "InputFile.h"
#include "LineCopy.h"
#include "Messages.h"
#include "WorkingFile.h"

#include <cerrno>

namespace conv {
namespace {

using rt::EInOutError;

void CopyAndReplace(const std::string &scriptName)
{
    if (scriptName == kWorkingFileName)
        rt::Refuse(EINVAL, rt::text::Convert(scriptName),
                   rt::text::IsTheWorkingFile(kWorkingFileName));
    rt::InputFile script(scriptName);
    // A link to the working file, a hard link of it, or its name in other letters on a file
    // system that ignores case: the leftover's removal below would take the script's text.
    if (rt::NamesSameFile(kWorkingFileName, script.Status()))
        rt::Refuse(EINVAL, rt::text::Convert(scriptName),
                   rt::text::IsAnotherNameOfTheWorkingFile(kWorkingFileName));
    // Refusals before anything is removed or written: a read-only script is not copied in full
    // first, and a leftover working file stays where the folder is read-only.
    rt::RequireWriteAccess(scriptName, rt::text::Replace(scriptName));
    rt::RequireWriteAccess(rt::FolderOf(kWorkingFileName), rt::text::Create(kWorkingFileName));

    rt::RemoveQuietly(kWorkingFileName);
    rt::WorkingFile work(kWorkingFileName);
    if (const auto offset = CopyLinesWithLf(script, work))
        rt::Refuse(EINVAL, rt::text::Convert(scriptName), rt::text::SubBeforeEnd(*offset));
    work.Replace(scriptName, script);
}

} // namespace

void ConvertScript(const std::string &scriptName)
{
    try {
        CopyAndReplace(scriptName);
    } catch (const EInOutError &e) {
        throw EInOutError(e.ErrorCode(),
                          std::string(e.what()) + ". " + rt::text::NotChanged(scriptName));
    }
    try {
        rt::SyncFolderOf(scriptName);
    } catch (const EInOutError &e) {
        throw EInOutError(e.ErrorCode(),
                          std::string(e.what()) + ". "
                              + rt::text::ConvertedButNotDurable(scriptName));
    }
}

} // namespace conv
