// The conversion's own texts, in Russian like the window.
#include "ConvertTexts.h"

#include "Names.h"

namespace conv::text {

using rt::Quoted;

// Builds the message texts of a conversion from a file name or an offset, without any state. The
// reasons for a refusal begin in lower case and end without a full stop, so they can follow other
// words; the two on the script's state are whole sentences.
std::string Convert(const std::string &name) { return "Нельзя преобразовать " + Quoted(name); }

std::string MakeWorkingFileIn(const std::string &folder)
{
    return "Не удалось создать рабочий файл в каталоге " + Quoted(folder);
}
std::string OutOfMemory(const std::string &name)
{
    return "Не удалось преобразовать " + Quoted(name)
        + ": программе не хватило памяти (ошибка выделения памяти; возможно, её ограничивает "
          "ulimit -v)";
}
std::string SubBeforeEnd(std::uint64_t offset)
{
    return "в нём есть байт конца текста (0x1A) по смещению " + std::to_string(offset)
        + ", а за ним ещё данные, так что это не текстовый сценарий (возможно, "
          "скомпилированная программа)";
}
std::string Cancelled() { return "Преобразование отменено"; }

std::string WindowsInterpreter(const std::string &name, std::string_view program,
                               const std::string &unixPath)
{
    // The backslashes as the user wrote them, not doubled: the path reads as it stands in the
    // script. Only a backslash of the name gives two in a row, every other escape one.
    std::string shown = rt::Visible(program);
    for (std::size_t at = 0; (at = shown.find("\\\\", at)) != std::string::npos; ++at)
        shown.erase(at, 1);
    return Quoted(name) + ": строка #! указывает на «" + shown
        + "» — на этом сервере такой программы нет; укажите путь вроде " + rt::Visible(unixPath)
        + ".";
}
std::string NotExecutable(const std::string &name)
{
    return "У файла " + Quoted(name)
        + " нет права на выполнение: веб-сервер его не запустит (chmod +x).";
}

std::string NotChanged(const std::string &name) { return "Файл " + Quoted(name) + " не изменён."; }
std::string ConvertedButNotDurable(const std::string &name)
{
    return "Файл " + Quoted(name)
        + " уже содержит преобразованный текст, но при сбое питания в нём ещё может "
          "вернуться старый текст.";
}

} // namespace conv::text
