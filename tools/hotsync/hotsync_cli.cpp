/*
 * Implements the hotsync command line with CLI11. It offers the subcommands user add and list,
 * handheld request, count, show and dump, and sync. During parsing, each leaf's callback only
 * stores a lambda in action. The lambda runs after parsing has succeeded, so a usage error does
 * nothing. Options bind to locals declared here, so parsing must finish before any action reads
 * them. The exit status is 0 for help, 2 for a usage error or an exception, and otherwise what the
 * action returns.
 */
#include "tools/hotsync/hotsync_cli.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <iostream>
#include <sstream>

#include "hotsync/hotsync_wire.h"
#include "hotsync/standin_paths.h"
#include "platform/file_system.h"
#include "tools/hotsync/standin_state.h"
#include "tools/hotsync/sync_client.h"
#include "tools/kestrel/commands.h"

namespace qpc::standin {

namespace {

// A table of the handheld through the kestrel tool's own dump, so the text is exactly its.
int DumpTable(const std::string& path, bool csv, std::ostream& out, std::ostream& err) {
    // Builds the arguments of "kestrel dump [--csv] path" and runs the kestrel command in this
    // process with empty input. The text is therefore exactly what that tool prints.
    std::vector<const char*> argv = {"kestrel", "dump"};
    if (csv) argv.push_back("--csv");
    argv.push_back(path.c_str());
    std::istringstream none;
    return kestrel::cli::RunKestrel(static_cast<int>(argv.size()), argv.data(), none, out, err);
}

}  // namespace

int RunHotSyncTool(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{
        "hotsync: a stand-in for the HotSync manager and the handheld, for Quorvel PC.\n"
        "Its state lives in the Windows environment ($WINEPREFIX, else ~/.wine) under hotsync/.",
        "hotsync"};
    // The top-level command needs exactly one subcommand, and so do user and handheld, so a bare
    // command is a usage error.
    app.require_subcommand(1);
    std::function<int()> action;

    auto* user = app.add_subcommand("user", "The HotSync manager's users")->require_subcommand(1);
    // name is filled by user add's NAME, handheld's --user or sync's --user. Only one of these
    // paths is parsed in a run.
    std::string name, folder;
    auto* add = user->add_subcommand("add", "Add a user and an empty handheld for it");
    add->add_option("NAME", name, "HotSync user name")->required();
    add->add_option("--folder", folder, "The user's folder name (default: the user name)");
    // The work is deferred into action, so it runs only after the whole command line has parsed.
    add->callback([&] {
        action = [&] {
            // An absent or empty --folder uses the user name as the folder name.
            const UserEntry u = AddUser(name, folder.empty() ? name : folder);
            out << "added HotSync user " << u.name << " (id " << u.id << ", folder " << u.folder
                << "); handheld in " << DeviceFolder(u.name) << '\n';
            return 0;
        };
    });
    user->add_subcommand("list", "List the users: id, name, folder")->callback([&] {
        action = [&] {
            for (const UserEntry& u : ReadUsers())
                out << u.id << '\t' << u.name << '\t' << u.folder << '\n';
            return 0;
        };
    });

    auto* handheld = app.add_subcommand("handheld", "What the staff do on a user's handheld")
                         ->require_subcommand(1);
    handheld->add_option("--user", name, "HotSync user name")->required();
    // Reads the user list at action time, after parsing has filled name.
    auto device = [&] { return DeviceFolder(FindUser(ReadUsers(), name).name); };
    std::string request;
    auto* req = handheld->add_subcommand("request", "Choose the next HotSync's operation");
    // Any other word fails parsing and exits with 2.
    req->add_option("OPERATION", request, "load, unload or none")
        ->required()
        ->check(CLI::IsMember({"load", "unload", "none"}));
    req->callback([&] {
        action = [&] {
            // "load" stores "C", "unload" stores "D", and "none" stores "".
            SetRequest(device(), request == "load" ? "C" : request == "unload" ? "D" : "");
            return 0;
        };
    });
    std::string code, store;
    std::int64_t quantity = 0;
    auto* count = handheld->add_subcommand("count", "Count a product in a store");
    count->add_option("CODE", code, "Product code")->required();
    count->add_option("STORE", store, "Store code")->required();
    count->add_option("QTY", quantity, "Counted quantity")->required();
    count->callback([&] {
        action = [&] {
            AppendCount(device(), code, store, quantity);
            return 0;
        };
    });
    handheld->add_subcommand("show", "The handheld's tables as text")->callback([&] {
        action = [&] {
            const std::string folder = device();
            // Statuses are OR-ed, so every table is still printed and any failing dump makes the
            // result nonzero; for example, 0 | 1 gives 1.
            int status = 0;
            for (const std::string& table : DeviceTables(folder)) {
                out << "== " << table << '\n';
                status |= DumpTable(folder + "/" + table, false, out, err);
            }
            return status;
        };
    });
    std::string table;
    auto* dump = handheld->add_subcommand("dump", "One table as `kestrel dump --csv` prints it");
    dump->add_option("TABLE", table, "Table file name, such as CONTAGEM.DBF")->required();
    dump->callback([&] {
        action = [&] {
            // The name is checked before it is joined to the device folder, so a name such as
            // "../../users.txt" is refused with 2. The lookup then finds the stored file even when
            // it is typed in another letter case.
            if (!wire::IsHandheldTableName(table)) {
                err << "hotsync: " << table << " is not a table name of the handheld\n";
                return 2;
            }
            return DumpTable(platform::ResolveCaseInsensitive(device() + "/" + table), true, out,
                             err);
        };
    });

    auto* sync = app.add_subcommand(
        "sync",
        "Run one HotSync of a user against Quorvel PC. Exit status 0 when every command "
        "succeeded, 1 when Quorvel PC refused what the handheld sent, 2 on a failure");
    sync->add_option("--user", name, "HotSync user name")->required();
    SyncOutput sync_output;
    sync->add_flag("--verbose", sync_output.verbose,
                   "Add each event's raw numbers (status, CmdType, CmdFilename, Param)");
    sync->callback([&] {
        action = [&] {
            // The user list is read once; the matching entry and the whole list both go to
            // RunSync.
            const std::vector<UserEntry> users = ReadUsers();
            return RunSync(FindUser(users, name), users, out, err, sync_output);
        };
    });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        std::ostringstream help, error;
        // --help is a success; every usage error is a failure (2), as in every tool here.
        const int status = app.exit(e, help, error) == 0 ? 0 : 2;
        // app.exit wrote the help or the error into these streams; they are passed on to the
        // caller's streams.
        out << help.str();
        err << error.str();
        return status;
    }
    try {
        // Without an action nothing was chosen, and the result is 0.
        return action ? action() : 0;
    } catch (const std::exception& e) {
        // Flushing first puts output already produced ahead of the error message when both streams
        // reach the same place.
        out.flush();
        err << "hotsync: " << e.what() << '\n';
        return 2;
    }
}

}  // namespace qpc::standin
