// kelvor-option-pages SOURCE_DIR: writes the option table into the manual page's OPTIONS section and the
// bash completion's option words, after a row of cli/OptionTable.cpp changed. Built, never installed.
#include "cli/OptionPages.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string textOf(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Writes the file only when its text changes, and says so.
void update(const std::string &path, std::string (*made)(const std::string &))
{
    const std::string before = textOf(path);
    const std::string after = made(before);
    if (after == before) return;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << after;
    if (!file.flush()) throw std::runtime_error("cannot write " + path);
    std::printf("%s: made again from the option table\n", path.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvor-option-pages SOURCE_DIR\n");
        return 2;
    }
    try {
        const std::string cli = std::string(argv[1]) + "/cli/";
        update(cli + "kelvor-convert.1", withManualOptions);
        update(cli + "kelvor-convert.bash-completion", withCompletionOptions);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kelvor-option-pages: %s\n", e.what());
        return 1;
    }
    return 0;
}
