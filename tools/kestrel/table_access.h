// How every kestrel command finds, opens and reads a table: the path rule (a file that exists as
// given is used as given, ".DBF" is added only when it does not), the options every table command
// shares (--encoding, --password-file and KESTREL_PASSWORD, --ignore-missing-memo, --wait), the
// wait for a table another process holds, and the context the tool adds around the engine's
// messages (the version byte of a table the engine does not read, a header that promises more
// records than the file holds, a missing memo file).
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <string>

#include "tools/kestrel/commands.h"
#include "xbase/cursor/dataset_table.h"
#include "xbase/expr/exp_handler.h"
#include "xbase/text_codec.h"

namespace kestrel::cli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNotFound = 1;  // locate found nothing, like grep
// Done, with something refused, skipped or stored changed that the user must see.
inline constexpr int kExitDoneWithIssues = 1;
inline constexpr int kExitError = 2;

struct TableOptions {
    std::string encoding;
    std::string password_file;
    bool ignore_missing_memo = false;
    double wait_seconds = 5;
    // Whether Open opens the memo file (info, which reads no record, does not need it).
    bool check_memo = true;
};

// Declares --encoding, --password-file, --ignore-missing-memo and --wait on a subcommand.
void AddTableOptions(CLI::App* sub, TableOptions& options);
// Declares only --encoding and --password-file (commands that create or rewrite tables).
void AddEncodingOption(CLI::App* sub, TableOptions& options);
void AddPasswordOption(CLI::App* sub, TableOptions& options);

// The password for a table: the first line of --password-file, else KESTREL_PASSWORD, else "".
std::string TablePassword(const TableOptions& options);
// The first line of a password file (without its line end); std::runtime_error when unreadable.
std::string ReadPasswordFile(const std::string& file);

// A table as the commands work with it: the handler, the code page of its text and whether its
// memo file is missing (memo fields then read as null).
struct OpenTable {
    std::unique_ptr<TxbCursorTable> table;
    std::unique_ptr<TextCodec> codec;
    std::string code_page_source;
    bool memo_missing = false;
};

// Opens a table for a command, waiting up to options.wait_seconds while another process holds
// it, and writes warnings (a truncated table, a missing memo file read as null) to io.err.
OpenTable Open(const std::string& file, bool shared, bool writable, const TableOptions& options,
               Streams& io);

// Takes the append lock for a run of appends, waiting up to wait_seconds for another appender;
// an error naming the table as in use when the wait runs out.
void BeginAppendRun(XBO_dBHandler& table, double wait_seconds);

// Compiles an expression given in UTF-8 against the table: its literals are converted to the
// table's code page, and a name that is neither field nor function is reported as "no field X in
// table T" around the engine's message. option names the expression in messages ("--where").
std::unique_ptr<TxbExpHandler> CompileExpression(OpenTable& open, const std::string& text,
                                                 const char* option);

// An error the tool reports as it is (exit status 2).
class ToolError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Gives a table written from source (copy, sort) the source's ".cpg" file, the code page its
// text is in when the header carries no mark; a ".cpg" that an earlier table left beside target
// is removed when source has none. The file is written under a temporary name and renamed in.
void KeepCodePageFile(const std::string& source_table, const std::string& target_table);
// Removes a ".cpg" file beside table (one left by an earlier table of that name), when any.
void DropCodePageFile(const std::string& table);

// Adds the record number to an engine error raised while record n was read or evaluated:
// "record 17: Invalid numeric value in field Q->N (*****)".
[[noreturn]] void ThrowForRecord(int32_t n, const std::exception& e);

// Evaluates an expression on the record the table stands on. An engine error that the record
// raises (an invalid number) is thrown as a ToolError naming the record, after before_throw has
// run (eval writes out the good records first); an error of the expression itself, the same for
// every record, is thrown as it is.
const TxbExpValue& EvaluateOnRecord(TxbExpHandler& handler, int32_t record,
                                    const std::function<void()>& before_throw = {});

// The file name a command uses for a table given on the command line.
std::string TablePath(const std::string& given);

// What the engine calls a version byte it reads; "" for one it does not.
const char* FlavourName(uint8_t version);

}  // namespace kestrel::cli
