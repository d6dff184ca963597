// cgi-lf-convert FILE...: the window's conversion for a server without a display. Each FILE is
// converted as the button converts a script, in its own folder, and reported on a line of its
// own; what else keeps it from running goes to the standard error after it.
#include "ConvertScript.h"
#include "InOutError.h"
#include "Names.h"
#include "ScriptNotes.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char *kHelp
    = "Использование: cgi-lf-convert [--] ФАЙЛ...\n"
      "Переписывает каждый ФАЙЛ на месте так, что каждая строка кончается одним LF: CR LF и\n"
      "одиночный CR становятся LF, байт 0x1A в конце файла убирается, как и метка порядка\n"
      "байтов UTF-8 перед «#!» в его начале. Новый текст пишется в рабочий файл в папке ФАЙЛА\n"
      "и переименовывается поверх него. О строке #! для Windows и о файле без права на\n"
      "выполнение сообщается в стандартный поток ошибок.\n"
      "Имена, которые начинаются с «-», пишите после «--».\n"
      "Код выхода: 0 — все файлы преобразованы или уже были в порядке, 1 — хотя бы один не\n"
      "преобразован, 2 — ошибка в вызове.\n";

int UsageError(const std::string &what)
{
    (void)std::fprintf(stderr, "cgi-lf-convert: %s. Справка: cgi-lf-convert --help\n",
                       what.c_str());
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> files;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options && arg == "--help") {
            (void)std::fputs(kHelp, stdout);
            return 0;
        }
        if (options && arg == "--")
            options = false;
        else if (options && arg.starts_with("-"))
            return UsageError("неизвестный ключ " + rt::Quoted(arg));
        else
            files.push_back(arg);
    }
    if (files.empty())
        return UsageError("не указан ни один файл");
    int status = 0;
    for (const std::string &file : files) {
        try {
            const bool rewritten = conv::ConvertScript(file);
            (void)std::printf("%s: %s\n", rt::Quoted(file).c_str(),
                              rewritten ? "ГОТОВО!" : "уже в порядке, не изменён.");
            (void)std::fflush(stdout); // the lines in the order of the files
            for (const std::string &note : conv::ScriptNotes(file))
                (void)std::fprintf(stderr, "%s\n", note.c_str());
        } catch (const rt::EInOutError &e) {
            (void)std::fprintf(stderr, "%s\n", e.what());
            status = 1;
        }
    }
    return status;
}
