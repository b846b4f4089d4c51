// The kestrel tool's commands. Each command lives in its own file and adds itself to the command
// line through one row of the table in commands.cpp: a function that declares the subcommand, its
// options and help on a CLI11 parser and sets the action to run once the line is parsed. A new
// command is a new file plus one row.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string_view>

namespace kestrel::cli {

// The streams a command works with (the process's own in the tool, string streams in tests).
struct Streams {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
};

// Writes text to io.out and checks that it was written: a full disk or a closed descriptor throws
// OutputError, which the tool reports with exit status 2 (an export cut short must not look like
// success).
void WriteOut(Streams& io, std::string_view text);
// Flushes io.out, with the same check.
void FlushOut(Streams& io);

class OutputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What the parsed command line runs; returns the exit status.
using CommandAction = std::function<int(Streams&)>;

// Declares one subcommand on app; its callback stores the command's work in action.
using CommandAdder = void (*)(CLI::App& app, CommandAction& action);

struct CommandEntry {
    const char* name;
    CommandAdder add;
};

// Runs the tool: parses the line, runs the chosen command, reports errors on err. Exit status 0
// for success, 1 when locate finds nothing, 2 for every error, usage errors included.
int RunKestrel(int argc, const char* const* argv, std::istream& in, std::ostream& out,
               std::ostream& err);

// The commands (one per file).
void AddInfoCommand(CLI::App& app, CommandAction& action);
void AddDumpCommand(CLI::App& app, CommandAction& action);
void AddCreateCommand(CLI::App& app, CommandAction& action);
void AddAppendCommand(CLI::App& app, CommandAction& action);
void AddCopyCommand(CLI::App& app, CommandAction& action);
void AddConvertCommand(CLI::App& app, CommandAction& action);
void AddZapCommand(CLI::App& app, CommandAction& action);
void AddLocateCommand(CLI::App& app, CommandAction& action);
void AddEvalCommand(CLI::App& app, CommandAction& action);
void AddSortCommand(CLI::App& app, CommandAction& action);
void AddPasswordCommand(CLI::App& app, CommandAction& action);
void AddDeleteCommand(CLI::App& app, CommandAction& action);
void AddRecallCommand(CLI::App& app, CommandAction& action);
void AddPackCommand(CLI::App& app, CommandAction& action);
void AddUpdateCommand(CLI::App& app, CommandAction& action);

}  // namespace kestrel::cli
