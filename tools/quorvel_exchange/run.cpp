/*
 * Parses the quorvel-exchange command line with CLI11 and checks the settings file and every
 * folder the chosen command needs before anything is written. It then builds one exchange context
 * with its data sets, calls and count ledger, and hands it to the single command chosen. A --today
 * date replaces the process clock's date for the whole run through a scoped override, so every
 * export, unification and default history date sees it. The exit status comes from StreamLog's
 * failure flag, the ledger's export result, or an exception.
 */
#include "tools/quorvel_exchange/run.h"

#include <CLI/CLI.hpp>

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "exchange/count_book.h"
#include "exchange/exchange.h"
#include "exchange/table_access.h"
#include "platform/clock.h"
#include "platform/scoped_override.h"
#include "settings/settings_file.h"
#include "xbase/cursor/dataset.h"
#include "xbase/dbf_date.h"

namespace qpc::cli {
namespace {

// Writes every line at once (a run that is killed loses no line it reported) and remembers
// whether one reported a failure.
class StreamLog : public Log {
  public:
    explicit StreamLog(std::ostream& out) : out_(out) {}
    // Set by any failure line and never cleared; import and unify turn it into result 1.
    bool failed = false;

  protected:
    void WriteLine(std::string_view line) override {
        // Flushing after each line keeps a reported line on the stream even if the process is
        // killed right after.
        out_ << line << '\n' << std::flush;
        if (IsFailureLine(line)) failed = true;
    }

  private:
    std::ostream& out_;
};

// The system clock with its date replaced by the one given on the command line.
class DateClock : public platform::Clock {
  public:
    DateClock(int year, int month, int day) : year_(year), month_(month), day_(day) {}
    platform::LocalTime Now() override {
        platform::LocalTime now = real_.Now();
        now.year = year_;
        now.month = month_;
        now.day = day_;
        return now;
    }
    void SleepMs(int milliseconds) override { real_.SleepMs(milliseconds); }

  private:
    // Taken when the clock is built, and RunExchange builds it before installing the override. So
    // this is the clock that was in place before, and Now never calls itself.
    platform::Clock& real_ = platform::CurrentClock();
    int year_, month_, day_;
};

// Accepts only YYYY-MM-DD with digits at the eight other positions, so "2027-1-11" fails on
// length. "2026-02-29" passes the shape checks but must still pass IsCalendarDate, which the tests
// expect to refuse. year, month and day are written even when the result is false.
bool ParseDate(const std::string& text, int& year, int& month, int& day) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    year = std::stoi(text.substr(0, 4));
    month = std::stoi(text.substr(5, 2));
    day = std::stoi(text.substr(8, 2));
    return kestrel::TxbDBFDate::IsCalendarDate(year, month, day);
}

// Makes a relative path absolute against the current folder and drops "." and ".." parts, so
// messages and the default application folder show a full path.
std::string Absolute(const std::string& path) {
    return std::filesystem::absolute(path).lexically_normal().string();
}

}  // namespace

int RunExchange(int argc, char** argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"The data exchange of Quorvel PC, headless", "quorvel-exchange"};
    app.require_subcommand(1);
    std::string ini = "quorvel-pc.ini";
    std::string today;
    std::string app_folder;
    app.add_option("--ini", ini, "settings file (default: quorvel-pc.ini in the current folder)");
    app.add_option("--today", today, "the date the exports and the unification use (YYYY-MM-DD)");
    app.add_option("--app-folder", app_folder,
                   "application folder, with the template tables (default: the settings file's "
                   "folder)");
    // Lets the parent's --ini, --today and --app-folder follow a subcommand, as in "export --ini
    // FILE".
    app.fallthrough();
    CLI::App* import = app.add_subcommand("import", "fills the dBase folder's PRODUTOS.DBF from "
                                                    "PRODUTOS.txt and PRODUTOS.csv");
    CLI::App* export_command =
        app.add_subcommand("export", "exports the dBase folder's CONTAGEM.DBF to the repositories");
    std::vector<std::string> formats;
    export_command
        ->add_option("--formats", formats, "sdf, csv, dbf, save (default: the formats in use)")
        ->delimiter(',')
        ->check(CLI::IsMember({"sdf", "csv", "dbf", "save"}));
    bool again = false;
    export_command->add_flag("--again", again,
                             "exports a table that the count ledger says was exported in full");
    CLI::App* unify = app.add_subcommand("unify", "merges today's export files of each format");
    CLI::App* history = app.add_subcommand(
        "history", "lists a day's HotSyncs from the count ledger: user, batch, records, the files "
                   "written per format, anything refused");
    std::string history_date;
    history->add_option("--date", history_date, "the day (YYYY-MM-DD; default: today)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help output exits 0 through CLI11; any other parse error, such as an unknown subcommand
        // or a format outside the four, gives 2.
        return app.exit(e, out, err) == 0 ? 0 : 2;
    }

    int year = 0, month = 0, day = 0;
    if (!today.empty() && !ParseDate(today, year, month, day)) {
        err << "--today: not a date of the form YYYY-MM-DD: " << today << "\n";
        return 2;
    }
    // Declared before use_clock, so the override is destroyed first and restores the previous
    // clock while this one still exists.
    std::optional<DateClock> clock;
    std::optional<platform::ScopedOverride<platform::Clock>> use_clock;
    if (!today.empty()) {
        clock.emplace(year, month, day);
        use_clock.emplace(platform::SetClock, *clock);
    }

    // Parsed after the clock is set up; it reuses year, month and day, which DateClock has already
    // copied.
    if (!history_date.empty() && !ParseDate(history_date, year, month, day)) {
        err << "--date: not a date of the form YYYY-MM-DD: " << history_date << "\n";
        return 2;
    }

    SettingsValues values;
    values.settings_file = Absolute(ini);
    // A settings file that is not there would give every folder as empty, and the exchange would
    // then work in the current folder.
    if (!std::filesystem::is_regular_file(values.settings_file) ||
        ::access(values.settings_file.c_str(), R_OK) != 0) {
        err << "quorvel-exchange: settings file not found or not readable: " << values.settings_file
            << "\n";
        return 2;
    }
    // Without --app-folder, a settings file at /x/quorvel-pc.ini gives /x.
    values.application_folder = app_folder.empty()
                                    ? std::filesystem::path(values.settings_file).parent_path().string()
                                    : Absolute(app_folder);
    StreamLog log(out);
    int result = 0;
    try {
        ReadIni(values);
        // Every folder the command works in must be there; a missing one is said before anything
        // is written.
        std::vector<std::pair<std::string, std::string>> folders = {
            {"DBF", values.dbase_folder}};
        // History checks only the dBase folder. For export, an explicit --formats list decides;
        // otherwise, and for unify, the settings' use flags decide. Import always needs TXT and
        // CSV and never SVQ, and the dbf format adds no folder here. For example, "export
        // --formats save,sdf" checks DBF, TXT and SVQ even when the settings leave save off.
        if (*export_command || *unify || *import) {
            auto chosen = [&](const char* name, bool in_use) {
                return formats.empty() || !*export_command
                           ? in_use
                           : std::find(formats.begin(), formats.end(), name) != formats.end();
            };
            if (chosen("sdf", values.use_sdf) || *import) folders.emplace_back("TXT", values.sdf_folder);
            if (chosen("csv", values.use_csv) || *import) folders.emplace_back("CSV", values.csv_folder);
            if (chosen("save", values.use_save_quadrant) && !*import)
                folders.emplace_back("SVQ", values.save_quadrant_folder);
        }
        for (const auto& [key, folder] : folders) {
            if (folder.empty() || !std::filesystem::is_directory(folder)) {
                err << "quorvel-exchange: the folder of " << key << " in " << values.settings_file
                    << " does not exist: " << (folder.empty() ? "(empty)" : folder) << "\n";
                return 2;
            }
        }
        // Runs before the command, so the template tables exist in the application folder even
        // when the command then fails.
        EnsureExchangeTables(values.application_folder);
        kestrel::TKestrelDataSet data_set;
        kestrel::TKestrelDataSet part_data_set;
        ExchangeContext context{data_set, part_data_set, values, log};
        ExchangeCalls calls(context);
        CountBook book(context, calls);
        if (*import) {
            ImportProducts(context, values.dbase_folder, "CODIGO", kProductTable);
            result = log.failed ? 1 : 0;
        } else if (*export_command) {
            static const std::map<std::string, const char*> kKeys = {
                {"sdf", kFormatSdf}, {"csv", kFormatCsv}, {"dbf", kFormatDbf}, {"save", kFormatSave}};
            std::vector<std::string> keys;
            // IsMember has already limited formats to the four keys, so at finds each one; without
            // --formats the list passed on stays empty.
            for (const std::string& format : formats) keys.push_back(kKeys.at(format));
            result = book.ExportTable(keys, again);
        } else if (*unify) {
            UnifyDayFiles(context);
            result = log.failed ? 1 : 0;
        } else if (*history) {
            // Defaults to the current clock's date, which is the --today date when one was given.
            const std::string date =
                history_date.empty() ? [] {
                    const platform::LocalTime t = platform::CurrentClock().Now();
                    return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day);
                }()
                                     : history_date;
            const std::vector<std::string> lines = book.History(date);
            for (const std::string& line : lines) out << line << '\n';
            if (lines.empty()) out << "Nenhum HotSync registrado em " << date << ".\n";
        }
    } catch (const std::exception& e) {
        log.Append(std::string("> ") + e.what());
        result = 2;
    }
    return result;
}

}  // namespace qpc::cli
