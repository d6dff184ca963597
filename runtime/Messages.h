// The texts of the file side's failures, in Russian like the window. A message reads
// "<what could not be done>: <the cause>"; the conversion adds what that means for the script.
// File names are shown by Visible (Names.h), so that two names never look alike.
#pragma once

#include "InOutError.h"
#include "Names.h"

#include <sys/stat.h>

#include <string>

namespace rt {

// The cause of a system error in words of this program's own, for every error: one without
// words of its own reads "ошибка системы EHOSTDOWN (код 112)", never the system's English.
std::string Cause(int errorCode);

// "<action>: <cause of errorCode>".
[[noreturn]] void Raise(int errorCode, const std::string &action);
// "<action>: <reason>", for a refusal with a reason of the program's own.
[[noreturn]] void Refuse(int errorCode, const std::string &action, const std::string &reason);

// The texts, each defined where it is declared.
namespace text {

// The actions, each for the file it names.
inline std::string OpenForReading(const std::string &name)
{
    return "Не удалось открыть " + Quoted(name) + " для чтения";
}
inline std::string Read(const std::string &name) { return "Не удалось прочитать " + Quoted(name); }
inline std::string Close(const std::string &name) { return "Не удалось закрыть " + Quoted(name); }
inline std::string Create(const std::string &name) { return "Не удалось создать " + Quoted(name); }
inline std::string Write(const std::string &name) { return "Не удалось записать " + Quoted(name); }
inline std::string KeepOwner(const std::string &name)
{
    return "Не удалось сохранить владельца и группу " + Quoted(name);
}
inline std::string SetPermissions(const std::string &name)
{
    return "Не удалось задать права доступа к " + Quoted(name);
}
inline std::string CopyAcl(const std::string &name)
{
    return "Не удалось перенести списки доступа (ACL) на " + Quoted(name);
}
inline std::string CopyXattrs(const std::string &name)
{
    return "Не удалось перенести расширенные атрибуты на " + Quoted(name);
}
inline std::string CopyXattr(const std::string &attribute, const std::string &name)
{
    return "Не удалось перенести расширенный атрибут " + Quoted(attribute) + " на " + Quoted(name);
}
inline std::string Flush(const std::string &name)
{
    return "Не удалось сохранить " + Quoted(name) + " на диск";
}
inline std::string Rename(const std::string &from, const std::string &to)
{
    return "Не удалось переименовать " + Quoted(from) + " в " + Quoted(to);
}
inline std::string Replace(const std::string &name)
{
    return "Не удалось заменить " + Quoted(name);
}
inline std::string FlushFolder(const std::string &folder)
{
    return "Не удалось сохранить на диск каталог " + Quoted(folder);
}
inline std::string StartInFolder() { return "Не удалось начать преобразование"; }

// The reasons of the program's own.
inline std::string NotRegular(mode_t mode)
{
    static constexpr struct {
        mode_t type;
        const char *kind;
    } kKinds[] = {{S_IFDIR, "каталог"},
                  {S_IFIFO, "именованный канал (FIFO)"},
                  {S_IFCHR, "символьное устройство"},
                  {S_IFBLK, "блочное устройство"},
                  {S_IFSOCK, "сокет"},
                  {S_IFLNK, "символическая ссылка"}};
    const char *kind = "особый файл";
    for (const auto &k : kKinds)
        if ((mode & S_IFMT) == k.type)
            kind = k.kind;
    return "это " + std::string(kind) + ", а не обычный файл";
}
inline std::string SymbolicLink(const std::string &target)
{
    return "это символическая ссылка на " + Quoted(target)
        + "; ссылка и файл, на который она указывает, оставлены как есть. Чтобы преобразовать "
          "сам файл, запустите программу в его каталоге";
}
inline std::string ReadOnlyFile() { return "доступ запрещён (файл только для чтения)"; }
inline std::string ReadOnlyFolder() { return "доступ запрещён (каталог только для чтения)"; }
inline std::string ProtectedFile()
{
    return "файл защищён от изменений (атрибут «i» или «a», см. chattr); снимите защиту, "
           "чтобы преобразовать его";
}
inline std::string ProtectedFolder()
{
    return "каталог защищён от изменений (атрибут «i», см. chattr)";
}
inline std::string AppendOnlyFolder()
{
    return "в этот каталог можно только добавлять файлы (атрибут «a», см. chattr): ни заменить "
           "сценарий, ни убрать рабочий файл в нём нельзя";
}
inline std::string NoInodesLeft()
{
    return "в файловой системе нельзя создать ни одного нового файла (закончились индексные "
           "дескрипторы), хотя место на диске ещё есть";
}
inline std::string OwnerNotKept(uid_t uid, gid_t gid)
{
    return "сценарий принадлежит пользователю " + std::to_string(uid) + " и группе "
        + std::to_string(gid)
        + ", а преобразованный файл принадлежал бы вам или вашей группе, и программа, "
          "которая запускает сценарий (например, веб-сервер), могла бы потерять к нему "
          "доступ. Преобразовать его может администратор (root) или его владелец";
}
inline std::string ChangedMeanwhile()
{
    return "другая программа изменила его, пока он преобразовывался; преобразуйте его ещё раз";
}
inline std::string FileSizeLimit(unsigned long long bytes)
{
    return "файл больше, чем разрешает ограничение размера файлов для этой программы ("
        + std::to_string(bytes) + " байт, см. ulimit -f)";
}
inline std::string WorkingFileReplaced(const std::string &workingFile)
{
    return "пока шло преобразование, другая программа удалила или подменила рабочий файл "
        + Quoted(workingFile) + "; то, что стоит под его именем, оставлено как есть";
}
inline std::string FolderBusy()
{
    return "в этом каталоге сейчас идёт другое преобразование; дождитесь его конца и "
           "повторите";
}
inline std::string FolderGone()
{
    return "каталог, в котором была запущена программа, удалён (возможно, вместо него создан "
           "новый с тем же именем); запустите программу снова";
}
} // namespace text

} // namespace rt
