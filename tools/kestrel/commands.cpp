/*
 * Builds the kestrel command line from one table of command rows, parses it with CLI11, runs the
 * action that the chosen subcommand's callback stored, and turns each outcome into an exit status.
 * WriteOut and FlushOut turn a failed write into OutputError, which RunKestrel reports as an error
 * after whatever was already written.
 */
#include "tools/kestrel/commands.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>

#include "qpc_version.h"
#include "tools/kestrel/table_access.h"
#include "xbase/kestrel_errors.h"

namespace kestrel::cli {
namespace {

// One row per command, in the order --help lists them.
const CommandEntry kCommands[] = {
    {"info", AddInfoCommand},         {"dump", AddDumpCommand},     {"create", AddCreateCommand},
    {"append", AddAppendCommand},     {"copy", AddCopyCommand},     {"zap", AddZapCommand},
    {"locate", AddLocateCommand},     {"eval", AddEvalCommand},     {"sort", AddSortCommand},
    {"password", AddPasswordCommand}, {"delete", AddDeleteCommand}, {"recall", AddRecallCommand},
    {"update", AddUpdateCommand},     {"pack", AddPackCommand},     {"convert", AddConvertCommand},
};

constexpr const char* kFooter =
    "Exit status: 0 success; 1 when locate finds no record, or when the work was done but "
    "something was refused, skipped or stored changed (listed on standard error); 2 for every "
    "error (usage errors too).\nTables: a file that exists as given is used as given; otherwise "
    ".DBF is added to a name without extension.\nText is shown and read as UTF-8 and converted "
    "from and to the table's code page: --encoding, else the code-page mark in the header, else "
    "a .cpg file beside the table, else Windows-1252.\nEnciphered tables: --password-file FILE "
    "or the KESTREL_PASSWORD environment variable (never a password on the command line).";

// errno is read first, because formatting could change it; a stream can fail with errno still 0,
// and then the generic text is used.
std::string WriteFailure() {
    int error = errno;
    return fmt::format("cannot write to standard output: {}",
                       error != 0 ? std::strerror(error) : "write failed");
}

}  // namespace

void WriteOut(Streams& io, std::string_view text) {
    // Clearing errno first means a value left over from an earlier call is not reported as the
    // cause of this write's failure.
    errno = 0;
    io.out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!io.out) throw OutputError(WriteFailure());
}

void FlushOut(Streams& io) {
    errno = 0;
    io.out.flush();
    if (!io.out) throw OutputError(WriteFailure());
}

int RunKestrel(int argc, const char* const* argv, std::istream& in, std::ostream& out,
               std::ostream& err) {
    CLI::App app{"kestrel: read, write and inspect xBase (DBF) tables", "kestrel"};
    // A line with no subcommand fails to parse and so exits with kExitError.
    app.require_subcommand(1);
    app.set_version_flag("--version",
                         fmt::format("kestrel {}.{}.{}.{}", QPC_VERSION_MAJOR, QPC_VERSION_MINOR,
                                     QPC_VERSION_RELEASE, QPC_VERSION_BUILD));
    app.footer(kFooter);
    CommandAction action;
    // Every row declares its subcommand, but only the parsed one's callback runs, so action holds
    // that one command's work.
    for (const CommandEntry& command : kCommands) command.add(app, action);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        std::ostringstream help, error;
        // CLI11 writes help or the error text into these streams; --help and --version give status
        // 0, which maps to kExitOk.
        int status = app.exit(e, help, error);
        out << help.str();
        err << error.str();
        return status == 0 ? kExitOk : kExitError;
    }
    Streams streams{in, out, err};
    auto fail = [&](const char* what) {
        // What was written stays written; the message goes after it.
        out.clear();
        out.flush();
        err << what << '\n';
        return kExitError;
    };
    try {
        // No callback ran, so action is empty; that counts as success.
        int status = action ? action(streams) : kExitOk;
        // The flush is inside the try, so a write that only fails here still ends in kExitError
        // and not in the command's status.
        FlushOut(streams);
        return status;
    } catch (const OutputError& e) {
        return fail(e.what());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace kestrel::cli
