#include "tools/kestrel/commands.h"

#include <iostream>
#include <sstream>

#include "xbase/kestrel_errors.h"

namespace kestrel::cli {
namespace {

// One row per command, in the order --help lists them.
const CommandEntry kCommands[] = {
    {"info", AddInfoCommand},     {"dump", AddDumpCommand}, {"create", AddCreateCommand},
    {"append", AddAppendCommand}, {"copy", AddCopyCommand}, {"zap", AddZapCommand},
    {"locate", AddLocateCommand}, {"eval", AddEvalCommand}, {"sort", AddSortCommand},
};

}  // namespace

int RunKestrel(int argc, const char* const* argv, std::istream& in, std::ostream& out,
               std::ostream& err) {
    CLI::App app{"kestrel: read, write and inspect xBase (DBF) tables", "kestrel"};
    app.require_subcommand(1);
    CommandAction action;
    for (const CommandEntry& command : kCommands) command.add(app, action);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        std::ostringstream help, error;
        int status = app.exit(e, help, error);
        out << help.str();
        err << error.str();
        return status;
    }
    Streams streams{in, out, err};
    try {
        return action ? action(streams) : 0;
    } catch (const EKestrelError& e) {
        out.flush();
        err << e.what() << '\n';
        return 1;
    } catch (const std::exception& e) {
        out.flush();
        err << e.what() << '\n';
        return 1;
    }
}

}  // namespace kestrel::cli
