// The conversion's own texts, in Russian like the window.
#include "ConvertTexts.h"

#include "Names.h"

namespace conv::text {

using rt::Quoted;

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

std::string NotChanged(const std::string &name) { return "Файл " + Quoted(name) + " не изменён."; }
std::string ConvertedButNotDurable(const std::string &name)
{
    return "Файл " + Quoted(name)
        + " уже содержит преобразованный текст, но при сбое питания в нём ещё может "
          "вернуться старый текст.";
}

} // namespace conv::text
