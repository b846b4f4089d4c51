// kestrel password FILE [--password-file OLD] --new-password-file NEW: enciphers a plain table,
// gives an enciphered one a new password, or (with an empty new password) deciphers it, memo file
// included, through the engine's SetPassword. Passwords come from files (or KESTREL_PASSWORD for
// the current one), never from the command line, where other users' `ps` would show them.
#include <fmt/format.h>

#include <memory>

#include "tools/kestrel/commands.h"
#include "tools/kestrel/table_access.h"

namespace kestrel::cli {
namespace {

struct PasswordOptions {
    std::string file;
    std::string new_password_file;
    TableOptions table;
};

int RunPassword(const PasswordOptions& options, Streams& io) {
    std::string new_password = ReadPasswordFile(options.new_password_file);
    OpenTable open = Open(options.file, false, true, options.table, io);
    open.table->SetPassword(new_password);
    open.table->CloseFile();
    return kExitOk;
}

}  // namespace

void AddPasswordCommand(CLI::App& app, CommandAction& action) {
    auto* sub = app.add_subcommand(
        "password",
        "Encipher a table and its memos, give it a new password, or decipher it (an empty new "
        "password); needs sole access");
    auto options = std::make_shared<PasswordOptions>();
    sub->add_option("FILE", options->file, "Table file")->required();
    sub->add_option("--new-password-file", options->new_password_file,
                    "File whose first line is the new password (an empty line deciphers)")
        ->required();
    AddPasswordOption(sub, options->table);
    sub->add_option("--wait", options->table.wait_seconds,
                    "Seconds to wait for a table another process holds (default 5)");
    sub->callback([options, &action] {
        action = [options](Streams& io) { return RunPassword(*options, io); };
    });
}

}  // namespace kestrel::cli
