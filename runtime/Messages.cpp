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
const char *OwnCause(int errorCode)
{
    switch (errorCode) {
    case EACCES:
        return "доступ запрещён";
    case EPERM:
        return "операция не разрешена";
    case EROFS:
        return "файловая система доступна только для чтения";
    case ENOSPC:
        return "на диске не осталось места";
    case EDQUOT:
        return "исчерпана дисковая квота";
    case EIO:
        return "ошибка ввода-вывода (возможно, неисправен диск)";
    case ENOENT:
        return "нет такого файла или каталога";
    case ENOTDIR:
        return "часть пути не является каталогом";
    case EISDIR:
        return "это каталог";
    case EEXIST:
        return "файл или каталог с таким именем уже есть";
    case ELOOP:
        return "слишком много уровней символических ссылок";
    case ENAMETOOLONG:
        return "слишком длинное имя файла";
    case EMFILE:
        return "программа открыла слишком много файлов";
    case ENFILE:
        return "в системе открыто слишком много файлов";
    case EMLINK:
        return "у файла слишком много ссылок";
    case EBUSY:
        return "файл или устройство занято";
    case ETXTBSY:
        return "файл занят: он сейчас выполняется";
    case EFBIG:
        return "файл слишком велик";
    case E2BIG:
        return "слишком много данных для одной операции (например, расширенных атрибутов "
               "больше, чем вмещает файловая система)";
    case ERANGE:
        return "значение не помещается в отведённое для него место";
    case EXDEV:
        return "файлы лежат на разных файловых системах";
    case EINVAL:
        return "недопустимый аргумент";
    case EOPNOTSUPP:
        return "операция не поддерживается";
    case ENODATA:
        return "нет таких данных (атрибута)";
    case ENOMEM:
        return "не хватает памяти";
    case ESTALE:
        return "файл на сетевом диске больше не существует (устаревший дескриптор)";
    case EUCLEAN:
        return "файловая система повреждена и требует проверки";
    case EBADMSG:
        return "данные повреждены";
    case ENOTCONN:
        return "соединение не установлено (сетевой диск отключён?)";
    case ECANCELED:
        return "операция отменена";
    default:
        return nullptr;
    }
}

} // namespace

std::string Cause(int errorCode)
{
    if (const char *own = OwnCause(errorCode))
        return own;
    const char *symbol = strerrorname_np(errorCode);
    return "ошибка системы " + (symbol ? std::string(symbol) + " " : std::string()) + "(код "
        + std::to_string(errorCode) + ")";
}

std::string KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "каталог";
    if (S_ISFIFO(mode))
        return "именованный канал (FIFO)";
    if (S_ISCHR(mode))
        return "символьное устройство";
    if (S_ISBLK(mode))
        return "блочное устройство";
    if (S_ISSOCK(mode))
        return "сокет";
    if (S_ISLNK(mode))
        return "символическая ссылка";
    return "особый файл";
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

std::string NotRegular(mode_t mode) { return "это " + KindOf(mode) + ", а не обычный файл"; }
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
