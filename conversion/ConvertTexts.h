// The conversion's own texts, in Russian like the window, each defined where it is declared:
// the refusals that come from the line rule and the working file, and what a failure means for
// the script.
#pragma once

#include "Names.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace conv::text {

// The action of a refusal.
inline std::string Convert(const std::string &name)
{
    return "Нельзя преобразовать " + rt::Quoted(name);
}

// The action that a folder where no working file may be made refuses.
inline std::string MakeWorkingFileIn(const std::string &folder)
{
    return "Не удалось создать рабочий файл в каталоге " + rt::Quoted(folder);
}
inline std::string OutOfMemory(const std::string &name)
{
    return "Не удалось преобразовать " + rt::Quoted(name)
        + ": программе не хватило памяти (ошибка выделения памяти; возможно, её ограничивает "
          "ulimit -v)";
}
inline std::string SubBeforeEnd(std::uint64_t offset)
{
    return "в нём есть байт конца текста (0x1A) по смещению " + std::to_string(offset)
        + ", а за ним ещё данные, так что это не текстовый сценарий (возможно, "
          "скомпилированная программа)";
}
// The user stopped the conversion before its end.
inline std::string Cancelled() { return "Преобразование отменено"; }

// The notes on a script that will not run for another cause than its line ends.
inline std::string WindowsInterpreter(const std::string &name, std::string_view program,
                                      const std::string &unixPath)
{
    // The backslashes as the user wrote them, not doubled: the path reads as it stands in the
    // script. Only a backslash of the name gives two in a row, every other escape one.
    std::string shown = rt::Visible(program);
    for (std::size_t at = 0; (at = shown.find("\\\\", at)) != std::string::npos; ++at)
        shown.erase(at, 1);
    return rt::Quoted(name) + ": строка #! указывает на «" + shown
        + "» — на этом сервере такой программы нет; укажите путь вроде " + rt::Visible(unixPath)
        + ".";
}
inline std::string NotExecutable(const std::string &name)
{
    return "У файла " + rt::Quoted(name)
        + " нет права на выполнение: веб-сервер его не запустит (chmod +x).";
}

// What the failure means for the script.
inline std::string NotChanged(const std::string &name)
{
    return "Файл " + rt::Quoted(name) + " не изменён.";
}
inline std::string ConvertedButNotDurable(const std::string &name)
{
    return "Файл " + rt::Quoted(name)
        + " уже содержит преобразованный текст, но при сбое питания в нём ещё может "
          "вернуться старый текст.";
}

} // namespace conv::text
