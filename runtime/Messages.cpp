// The words for the causes of the system's errors, and the raising of EInOutError.
#include "Messages.h"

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

// Does not return, so a constructor must release what it opened before calling this or catch the
// exception: the destructor of a half-built object does not run. InputFile closes its descriptor
// first, FolderLock does it in a catch block.
void Raise(int errorCode, const std::string &action)
{
    throw EInOutError(errorCode, action + ": " + Cause(errorCode));
}

// errorCode travels only in the exception, for callers that test ErrorCode(); the text shows
// reason alone. A busy folder thus carries EWOULDBLOCK but reads "Не удалось начать
// преобразование: в этом каталоге сейчас идёт другое преобразование...".
void Refuse(int errorCode, const std::string &action, const std::string &reason)
{
    throw EInOutError(errorCode, action + ": " + reason);
}

} // namespace rt
