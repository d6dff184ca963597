// In-place replacement: copy into the working file, make it durable, rename it over the script.
#include "ConvertScript.h"

#include "LineCopy.h"
#include "Sys.h"
#include "TextFile.h"

#include <sys/stat.h>

#include <cerrno>

namespace conv {
namespace {

using rt::EInOutError;
using rt::Quoted;

// Removes the working file that this call created, unless it has become the script.
class WorkingFileGuard {
public:
    ~WorkingFileGuard()
    {
        if (armed_)
            rt::Sys().unlink(kWorkingFileName);
    }
    void Arm() { armed_ = true; }
    void Disarm() { armed_ = false; }

private:
    bool armed_ = false;
};

void RemoveLeftoverWorkingFile()
{
    // unlink, not open-and-erase: a leftover that is a link goes, its target is never opened.
    // Every failure is ignored; one that matters (a folder of that name) stops the create.
    rt::Sys().unlink(kWorkingFileName);
}

void CopyAndReplace(const std::string &scriptName)
{
    rt::TextFile work;
    work.AssignFile(kWorkingFileName);
    rt::TextFile script;
    script.AssignFile(scriptName);
    // Opened before the leftover working file goes: should the script be a link to it, its
    // text stays readable through this descriptor and is not lost.
    script.Reset();

    RemoveLeftoverWorkingFile();
    rt::RequireWriteAccess(".", "Cannot create " + Quoted(kWorkingFileName));
    WorkingFileGuard guard; // declared after work: it unlinks before work's descriptor closes
    work.Rewrite();
    guard.Arm();

    LineReader reader(script);
    CopyLinesWithLf(reader, work);
    if (const auto offset = reader.SubBeforeEnd())
        throw EInOutError(EINVAL,
                          "Cannot convert " + Quoted(scriptName)
                              + ": it holds an end-of-file byte (0x1A) at offset "
                              + std::to_string(*offset)
                              + " with more bytes behind it, so it is not a text "
                                "script (perhaps a compiled program)");
    const struct stat st = script.Status();
    script.CloseFile();

    // A CGI script that loses its execute bit no longer runs: the new file takes the old
    // one's owner and permission bits (never setuid or setgid).
    work.TryToSetOwner(st.st_uid, st.st_gid);
    work.SetPermissions(st.st_mode & 0777);
    work.Sync();
    work.CloseFile();

    rt::RequireWriteAccess(scriptName, "Cannot replace " + Quoted(scriptName));
    // One rename, never delete-then-rename: the script's name is never without a text.
    work.Rename(scriptName);
    guard.Disarm();
}

} // namespace

void ConvertScript(const std::string &scriptName)
{
    if (scriptName == kWorkingFileName)
        throw EInOutError(EINVAL,
                          "Cannot convert " + Quoted(scriptName)
                              + ": that is the name of this program's working file. "
                                "Rename the file and start the program again. "
                                "The file was not changed.");
    try {
        CopyAndReplace(scriptName);
    } catch (const EInOutError &e) {
        throw EInOutError(e.ErrorCode(),
                          std::string(e.what()) + ". The file " + Quoted(scriptName)
                              + " was not changed.");
    }
    try {
        rt::SyncFolderOf(scriptName);
    } catch (const EInOutError &e) {
        throw EInOutError(e.ErrorCode(),
                          std::string(e.what()) + ". The file " + Quoted(scriptName)
                              + " holds the converted text, but a crash now could still "
                                "bring back its old text.");
    }
}

} // namespace conv
