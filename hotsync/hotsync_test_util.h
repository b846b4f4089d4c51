// Test helpers for the exchange handler: the exchange test's folders and cursors, a private Windows
// environment with drive C's Pilot folder, the scripted HotSync control wired to the handler as
// the main window wires it, request and count tables as the handheld holds them, and golden logs.
// Test code only.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "exchange/exchange_test_util.h"
#include "hotsync/hotsync_handler.h"
#include "hotsync/scripted_sync_control.h"

namespace qpc::testing {

// Records the handler's calls into the data exchange as log lines, so that one list shows the
// order of both; `fail` names a call that throws instead, as an engine error would.
class RecordingExchange : public ExchangeOperations {
  public:
    explicit RecordingExchange(Log& log) : log_(log) {}
    void ImportProducts(const std::string& folder, const std::string& sort_key,
                        const std::string& table) override {
        Call("ImportProducts " + folder + " " + sort_key + " " + table);
    }
    void PrepareEmptyTable(const std::string& folder, const std::string& table) override {
        Call("PrepareEmptyTable " + folder + " " + table);
    }
    ExportOutcome ExportCountsSdf(const std::string& folder, const std::string& prefix,
                                  const std::string& table) override {
        return Call("ExportCountsSdf " + folder + " " + prefix + " " + table);
    }
    ExportOutcome ExportCountsCsv(const std::string& folder, const std::string& prefix,
                                  const std::string& table) override {
        return Call("ExportCountsCsv " + folder + " " + prefix + " " + table);
    }
    ExportOutcome ExportCountsDbf(const std::string& folder, const std::string& prefix,
                                  const std::string& table) override {
        return Call("ExportCountsDbf " + folder + " " + prefix + " " + table);
    }
    ExportOutcome ExportCountsSave(const std::string& folder, const std::string& table) override {
        return Call("ExportCountsSave " + folder + " " + table);
    }
    std::string fail;

  private:
    ExportOutcome Call(const std::string& call) {
        log_.Append("[" + call + "]");
        if (!fail.empty() && call.starts_with(fail)) throw std::runtime_error("falha em " + fail);
        return {true, "(" + call + ")", 0, {}};
    }
    Log& log_;
};

class HotSyncTest : public ExchangeTest {
  public:
    // Open to the scenario tables' set-up functions.
    using ExchangeTest::In;
    using ExchangeTest::settings;

    HotSyncTest() {
        prefix_ = dir.Path() / "prefix";
        std::filesystem::create_directories(prefix_ / "drive_c/Pilot");
        std::filesystem::create_directories(dir.Path() / "tmp");
        SetEnv("WINEPREFIX", prefix_.string());
        SetEnv("TMPDIR", (dir.Path() / "tmp").string());
        control.users = {{3, "Outra", "OutraX"}, {7, "Joana", " JoanaF "}};
        control.SetEnabled(true);
        control.SetPilotUserName("Joana");
        control.OnHotSyncStatus = [this](TSFrmAX52&, std::int32_t status, std::int32_t param) {
            // As the main window does: an error that leaves the handler is logged.
            try {
                active->SFrmAX521HotSyncStatus(status, param);
            } catch (const std::exception& error) {
                log.Append(std::string("> ") + error.what());
            }
        };
    }
    ~HotSyncTest() override {
        for (const auto& [name, value] : saved_env_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    void SetEnv(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    // A table's bytes as the handheld holds it.
    std::string TableBytes(const std::vector<std::string>& fields,
                           const std::vector<std::vector<std::string>>& rows) {
        return kestrel::testing::TableBytes(dir.File("scratch.dbf"), fields, rows);
    }
    std::string RequestTable(const std::vector<std::vector<std::string>>& rows) {
        return TableBytes({"OPERACAO;C;10;0", "ARQUIVO;C;12;0"}, rows);
    }
    std::string CountTable(const std::vector<std::vector<std::string>>& rows) {
        return TableBytes(kestrel::testing::kCountTableFields, rows);
    }
    // The batch tables of the dBase folder: counts the ledger still owes to some format.
    std::vector<std::string> OwedBatchTables() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(settings.dbase_folder)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("LOTE")) names.push_back(name);
        }
        return names;
    }
    std::string HandheldFolder() const {
        return (prefix_ / "drive_c/Pilot/JoanaF/SatFormsEE").string();
    }

    // The log with the test's folder written as "<tmp>", compared with (or, when
    // QPC_UPDATE_GOLDEN is set, written to) hotsync/testdata/<name>.log.
    void ExpectGoldenLog(const std::string& name) {
        std::string text;
        for (const std::string& line : log.lines) text += line + "\n";
        const std::string root = dir.Path().string();
        for (std::size_t at = text.find(root); at != std::string::npos;
             at = text.find(root, at + 5))
            text.replace(at, root.size(), "<tmp>");
        const std::string golden = std::string(QPC_SOURCE_DIR) + "/hotsync/testdata/" + name + ".log";
        if (std::getenv("QPC_UPDATE_GOLDEN")) WriteText(golden, text);
        EXPECT_EQ(text, ReadText(golden)) << "golden log " << golden;
    }

  public:
    ScriptedSyncControl control;
    HotSyncState state;
    ExchangeCalls real_exchange{context};
    RecordingExchange recording{log};
    HotSyncHandler handler{state, control, data_set, settings, log, real_exchange};
    HotSyncHandler recorded{state, control, data_set, settings, log, recording};
    HotSyncHandler* active = &handler;  // &recorded for tests of the order of calls
    std::filesystem::path prefix_;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

}  // namespace qpc::testing
