// crvtool: the engine's command-line shell.
//
// Exit codes: 0 success, 1 an engine or file error (one line on stderr), 2 a usage error,
// 3 "nothing found" for the look-up commands.
#include "CrvToolCommands.h"

#include "CRVExcept/CRVExcept.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

void PrintHelp(std::FILE* out) {
    std::fputs("usage: crvtool COMMAND [ARGS...]\n\ncommands:\n", out);
    for (const TCrvToolCommand& c : CrvToolCommands())
        std::fprintf(out, "  %s\n      %s\n", c.Synopsis, c.Summary);
    std::fputs("\n--multi-user shares FILE with other processes that open it so, each table operation under\n"
               "its table and record locks; without it the first process holds the file and later ones\n"
               "may only read it.\n",
               out);
}

} // namespace

int main(int argc, char** argv) {
    // argv[0], the program's own name, is dropped, so args[0] is the command name.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        // With no arguments the help is a usage error on stderr with exit 2; an explicit help
        // request prints to stdout and succeeds.
        PrintHelp(args.empty() ? stderr : stdout);
        return args.empty() ? KExitUsage : KExitOk;
    }
    for (const TCrvToolCommand& c : CrvToolCommands()) {
        if (args[0] != c.Name)
            continue;
        try {
            // Parsing happens inside the try, so its errors are reported under this command's
            // name.
            TArgs parsed(std::vector<std::string>(args.begin() + 1, args.end()));
            return c.Run(parsed);
        } catch (const EUsage& e) {
            std::fprintf(stderr, "crvtool %s: %s\nusage: crvtool %s\n", c.Name, e.what(), c.Synopsis);
            return KExitUsage;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "crvtool %s: %s\n", c.Name, e.what());
            return KExitError;
        }
    }
    // Reached only when no table row's name matches args[0].
    std::fprintf(stderr, "crvtool: unknown command '%s' (see crvtool --help)\n", args[0].c_str());
    return KExitUsage;
}
