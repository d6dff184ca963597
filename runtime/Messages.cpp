// The texts of the file side's failures.
#include "Messages.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace rt {
namespace {

// Words for the errors that the program's own calls give (opening, reading, writing, syncing,
// renaming and linking files, their owners, modes, ACLs and extended attributes); Cause names
// the others by their symbol.
struct OwnCause {
    int code;
    const char *words;
};
constexpr OwnCause kOwnCauses[] = {
    {EACCES, "доступ запрещён"},
    {EPERM, "операция не разрешена"},
    {EROFS, "файловая система доступна только для чтения"},
    {ENOSPC, "на диске не осталось места"},
    {EDQUOT, "исчерпана дисковая квота"},
    {EIO, "ошибка ввода-вывода (возможно, неисправен диск)"},
    {ENOENT, "нет такого файла или каталога"},
    {ENOTDIR, "часть пути не является каталогом"},
    {EISDIR, "это каталог"},
    {EEXIST, "файл или каталог с таким именем уже есть"},
    {ELOOP, "слишком много уровней символических ссылок"},
    {ENAMETOOLONG, "слишком длинное имя файла"},
    {EMFILE, "программа открыла слишком много файлов"},
    {ENFILE, "в системе открыто слишком много файлов"},
    {EMLINK, "у файла слишком много ссылок"},
    {EBUSY, "файл или устройство занято"},
    {ETXTBSY, "файл занят: он сейчас выполняется"},
    {EFBIG, "файл слишком велик"},
    {E2BIG,
     "слишком много данных для одной операции (например, расширенных атрибутов "
     "больше, чем вмещает файловая система)"},
    {ERANGE, "значение не помещается в отведённое для него место"},
    {EXDEV, "файлы лежат на разных файловых системах"},
    {EINVAL, "недопустимый аргумент"},
    {EOPNOTSUPP, "операция не поддерживается"},
    {ENODATA, "нет таких данных (атрибута)"},
    {ENOMEM, "не хватает памяти"},
    {ESTALE, "файл на сетевом диске больше не существует (устаревший дескриптор)"},
    {EUCLEAN, "файловая система повреждена и требует проверки"},
    {EBADMSG, "данные повреждены"},
    {ENOTCONN, "соединение не установлено (сетевой диск отключён?)"},
    {ECANCELED, "операция отменена"},
};

} // namespace

std::string Cause(int errorCode)
{
    for (const OwnCause &own : kOwnCauses)
        if (own.code == errorCode)
            return own.words;
    const char *symbol = strerrorname_np(errorCode);
    return "ошибка системы " + (symbol ? std::string(symbol) + " " : std::string()) + "(код "
        + std::to_string(errorCode) + ")";
}

void Raise(int errorCode, const std::string &action)
{
    throw EInOutError(errorCode, action + ": " + Cause(errorCode));
}

void Refuse(int errorCode, const std::string &action, const std::string &reason)
{
    throw EInOutError(errorCode, action + ": " + reason);
}

namespace text {

std::string OpenForReading(const std::string &name)
{
    return "Не удалось открыть " + Quoted(name) + " для чтения";
}
std::string Read(const std::string &name) { return "Не удалось прочитать " + Quoted(name); }
std::string Close(const std::string &name) { return "Не удалось закрыть " + Quoted(name); }
std::string Create(const std::string &name) { return "Не удалось создать " + Quoted(name); }
std::string Write(const std::string &name) { return "Не удалось записать " + Quoted(name); }
std::string KeepOwner(const std::string &name)
{
    return "Не удалось сохранить владельца и группу " + Quoted(name);
}
std::string SetPermissions(const std::string &name)
{
    return "Не удалось задать права доступа к " + Quoted(name);
}
std::string CopyAcl(const std::string &name)
{
    return "Не удалось перенести списки доступа (ACL) на " + Quoted(name);
}
std::string CopyXattrs(const std::string &name)
{
    return "Не удалось перенести расширенные атрибуты на " + Quoted(name);
}
std::string CopyXattr(const std::string &attribute, const std::string &name)
{
    return "Не удалось перенести расширенный атрибут " + Quoted(attribute) + " на " + Quoted(name);
}
std::string Flush(const std::string &name)
{
    return "Не удалось сохранить " + Quoted(name) + " на диск";
}
std::string Rename(const std::string &from, const std::string &to)
{
    return "Не удалось переименовать " + Quoted(from) + " в " + Quoted(to);
}
std::string Replace(const std::string &name) { return "Не удалось заменить " + Quoted(name); }
std::string FlushFolder(const std::string &folder)
{
    return "Не удалось сохранить на диск каталог " + Quoted(folder);
}
std::string StartInFolder() { return "Не удалось начать преобразование"; }

std::string NotRegular(mode_t mode)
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
std::string SymbolicLink(const std::string &target)
{
    return "это символическая ссылка на " + Quoted(target)
        + "; ссылка и файл, на который она указывает, оставлены как есть. Чтобы преобразовать "
          "сам файл, запустите программу в его каталоге";
}
std::string ReadOnlyFile() { return "доступ запрещён (файл только для чтения)"; }
std::string ReadOnlyFolder() { return "доступ запрещён (каталог только для чтения)"; }
std::string ProtectedFile()
{
    return "файл защищён от изменений (атрибут «i» или «a», см. chattr); снимите защиту, "
           "чтобы преобразовать его";
}
std::string ProtectedFolder() { return "каталог защищён от изменений (атрибут «i», см. chattr)"; }
std::string AppendOnlyFolder()
{
    return "в этот каталог можно только добавлять файлы (атрибут «a», см. chattr): ни заменить "
           "сценарий, ни убрать рабочий файл в нём нельзя";
}
std::string NoInodesLeft()
{
    return "в файловой системе нельзя создать ни одного нового файла (закончились индексные "
           "дескрипторы), хотя место на диске ещё есть";
}
std::string OwnerNotKept(uid_t uid, gid_t gid)
{
    return "сценарий принадлежит пользователю " + std::to_string(uid) + " и группе "
        + std::to_string(gid)
        + ", а преобразованный файл принадлежал бы вам или вашей группе, и программа, "
          "которая запускает сценарий (например, веб-сервер), могла бы потерять к нему "
          "доступ. Преобразовать его может администратор (root) или его владелец";
}
std::string ChangedMeanwhile()
{
    return "другая программа изменила его, пока он преобразовывался; преобразуйте его ещё раз";
}
std::string FileSizeLimit(unsigned long long bytes)
{
    return "файл больше, чем разрешает ограничение размера файлов для этой программы ("
        + std::to_string(bytes) + " байт, см. ulimit -f)";
}
std::string WorkingFileReplaced(const std::string &workingFile)
{
    return "пока шло преобразование, другая программа удалила или подменила рабочий файл "
        + Quoted(workingFile) + "; то, что стоит под его именем, оставлено как есть";
}
std::string FolderBusy()
{
    return "в этом каталоге сейчас идёт другое преобразование; дождитесь его конца и "
           "повторите";
}
std::string FolderGone()
{
    return "каталог, в котором была запущена программа, удалён (возможно, вместо него создан "
           "новый с тем же именем); запустите программу снова";
}

} // namespace text

} // namespace rt
