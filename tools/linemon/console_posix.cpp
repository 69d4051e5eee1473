// Text on Linux: arguments, names and the console are UTF-8 already.
#include "console.hpp"

#include <unistd.h>

std::vector<std::string> command_line(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

std::filesystem::path path_of(const std::string& name)
{
    return name;
}

FILE* open_for_reading(const std::string& path)
{
    return fopen(path.c_str(), "rb");
}

void write_text_to(FILE* stream, const std::string& text)
{
    fputs(text.c_str(), stream);
}

const char END_OF_INPUT_KEYS[] = "Ctrl-D";

bool stdin_is_terminal()
{
    return isatty(STDIN_FILENO);
}

bool stderr_is_terminal()
{
    return isatty(STDERR_FILENO);
}
