// Writes vennic-cli's manual page at build time:
//   vennic-cli-manual TEMPLATE OUTPUT DATE
// DATE (YYYY-MM-DD) is the page's date. Exit 1 when the template cannot be read or the page
// cannot be written.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "manual_page.h"
#include "program_commands.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: vennic-cli-manual TEMPLATE OUTPUT DATE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream page_template;
    page_template << in.rdbuf();
    if (!in) {
        std::fprintf(stderr, "vennic-cli-manual: cannot read %s\n", argv[1]);
        return 1;
    }
    CLI::App app;
    const std::vector<Command> commands = AddProgramCommands(app);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << ManualPage(app, commands, page_template.str(), argv[3]);
    out.close();
    if (!out) {
        std::fprintf(stderr, "vennic-cli-manual: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
