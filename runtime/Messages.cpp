// The texts of the failures.
#include "Messages.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace rt {
namespace {

// The length of the UTF-8 sequence at s[i] and its code point, or 0 when the bytes there are
// not valid UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
std::size_t Utf8At(std::string_view s, std::size_t i, char32_t &cp)
{
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char lead = b(0);
    std::size_t n;
    char32_t min;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

bool IsBidiControl(char32_t cp)
{
    return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

std::string Hex(const char *format, unsigned value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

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
    case EBUSY:
        return "файл или устройство занято";
    case ETXTBSY:
        return "файл занят: он сейчас выполняется";
    case EFBIG:
        return "файл слишком велик";
    case EXDEV:
        return "файлы лежат на разных файловых системах";
    case EINVAL:
        return "недопустимый аргумент";
    case ENOSYS:
        return "функция не реализована";
    case EOPNOTSUPP:
        return "операция не поддерживается";
    case ENXIO:
        return "нет такого устройства или адреса";
    case EAGAIN:
        return "ресурс временно недоступен";
    default:
        return nullptr;
    }
}

} // namespace

std::string Visible(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        char32_t cp = 0;
        const std::size_t n = Utf8At(name, i, cp);
        if (n == 0) {
            out += Hex("\\x%02X", static_cast<unsigned char>(name[i]));
            ++i;
            continue;
        }
        if (cp == '\\')
            out += "\\\\";
        else if (cp == '\n')
            out += "\\n";
        else if (cp == '\t')
            out += "\\t";
        else if (cp == '\r')
            out += "\\r";
        else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
            out += Hex("\\x%02X", static_cast<unsigned>(cp));
        else if (IsBidiControl(cp))
            out += Hex("\\u%04X", static_cast<unsigned>(cp));
        else
            out.append(name.substr(i, n));
        i += n;
    }
    return out;
}

std::string Quoted(std::string_view name) { return "«" + Visible(name) + "»"; }

std::string Cause(int errorCode)
{
    if (const char *own = OwnCause(errorCode))
        return own;
    const char *symbol = strerrorname_np(errorCode);
    return std::string(std::strerror(errorCode)) + " ("
        + (symbol ? symbol : "ошибка " + std::to_string(errorCode)) + ")";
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
std::string Convert(const std::string &name) { return "Нельзя преобразовать " + Quoted(name); }

std::string NotRegular(mode_t mode) { return "это " + KindOf(mode) + ", а не обычный файл"; }
std::string ReadOnlyFile() { return "доступ запрещён (файл только для чтения)"; }
std::string ReadOnlyFolder() { return "доступ запрещён (каталог только для чтения)"; }
std::string ChangedMeanwhile()
{
    return "другая программа изменила его, пока он преобразовывался; преобразуйте его ещё раз";
}
std::string IsTheWorkingFile(const std::string &workingFile)
{
    return "это имя рабочего файла программы " + Quoted(workingFile)
        + ". Переименуйте файл и запустите программу снова";
}
std::string IsAnotherNameOfTheWorkingFile(const std::string &workingFile)
{
    return "это другое имя рабочего файла программы " + Quoted(workingFile)
        + " (ссылка на него). Переименуйте рабочий файл и запустите программу снова";
}
std::string SubBeforeEnd(std::uint64_t offset)
{
    return "в нём есть байт конца текста (0x1A) по смещению " + std::to_string(offset)
        + ", а за ним ещё данные, так что это не текстовый сценарий (возможно, "
          "скомпилированная программа)";
}

std::string NotChanged(const std::string &name) { return "Файл " + Quoted(name) + " не изменён."; }
std::string ConvertedButNotDurable(const std::string &name)
{
    return "Файл " + Quoted(name)
        + " уже содержит преобразованный текст, но при сбое питания в нём ещё может "
          "вернуться старый текст.";
}

} // namespace text

} // namespace rt
