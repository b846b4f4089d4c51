/*
 * Drives HotSyncHandler through the scripted control of hotsync_test_util.h. That control keeps
 * the handheld's tables as bytes by name, records each SendFile and ReceiveFile in requested, and
 * raises events one at a time (RaiseStatus) or as a whole HotSync (RunHotSync). The golden cases
 * run the real data exchange and compare the log with a stored one. With active pointed at
 * recorded, data-exchange calls appear in the log as bracketed lines such as "[ImportProducts
 * ...]", so their order against the transfers can be checked.
 */
#include "hotsync/hotsync_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "exchange/table_access.h"
#include "exchange/text_util.h"
#include "hotsync/hotsync_test_util.h"

namespace qpc::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

using Rows = std::vector<std::vector<std::string>>;

// The two counts most tests send. They are read back from a table as "0001|L1|5" and "0002|L2|12".
const Rows kCounts = {{"0001", "L1", "5"}, {"0002", "L2", "12"}};

// The whole exchange through the real data exchange, one golden log per scenario.
struct GoldenCase {
    const char* name;
    Rows request;
    // Runs after the handheld tables are placed and before the HotSync, so it can change settings,
    // folders or the transfers that fail.
    std::function<void(HotSyncTest&)> setup;
};

class HotSyncGoldenTest : public HotSyncTest, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(HotSyncGoldenTest, LogsTheExchange) {
    const GoldenCase& c = GetParam();
    control.handheld["COMUNICA.DBF"] = RequestTable(c.request);
    control.handheld["CONTAGEM.DBF"] = CountTable(kCounts);
    if (c.setup) c.setup(*this);
    ASSERT_TRUE(control.RunHotSync("Joana"));
    ExpectGoldenLog(c.name);
    // Every scenario, the failing ones included, ends with no batch still owed.
    EXPECT_THAT(OwedBatchTables(), ::testing::IsEmpty());
}

// Covers lower-case operations, an empty request table, an already served "X" request, failed
// receives of each table, and the three choices of root.
const GoldenCase kGoldenCases[] = {
    {"unload_all_formats_unify", {{"D", "CONTAGEM"}},
     [](HotSyncTest& t) { t.settings.unify_same_day = true; }},
    {"load_lower_case", {{"c", ""}},
     [](HotSyncTest& t) {
         // A load reads its products from this fixed-width line in the SDF folder.
         WriteText(t.In(t.settings.sdf_folder, "PRODUTOS.txt"),
                   "0001                ARROZ                                   \r\n");
     }},
    {"empty_request_table", {}, nullptr},
    {"no_unload_with_unify", {{"X", "*"}},
     [](HotSyncTest& t) { t.settings.unify_same_day = true; }},
    {"failed_count_receive", {{"d", ""}},
     [](HotSyncTest& t) { t.control.fail_next.insert("CONTAGEM.DBF"); }},
    {"failed_request_receive", {{"D", ""}},
     [](HotSyncTest& t) { t.control.fail_next.insert("COMUNICA.DBF"); }},
    {"no_pilot_or_palm", {{"", ""}},
     [](HotSyncTest& t) { fs::remove_all(t.prefix_ / "drive_c/Pilot"); }},
    {"palm_root", {{"", ""}},
     [](HotSyncTest& t) {
         // Without Pilot, the root falls back to Palm. With neither folder, as in the case above,
         // it falls back to the temporary folder.
         fs::remove_all(t.prefix_ / "drive_c/Pilot");
         fs::create_directories(t.prefix_ / "drive_c/Palm");
     }},
    {"handheld_folder_is_application_folder", {{"D", ""}},
     [](HotSyncTest& t) {
         fs::create_directories(t.HandheldFolder());
         // The handheld, application and dBase folders are all the same, so the request table, the
         // received counts and the exchange tables share one folder.
         t.settings.application_folder = t.settings.dbase_folder = t.HandheldFolder();
         EnsureExchangeTables(t.HandheldFolder());
         // Only SDF and DBF exports remain in use for this case.
         t.settings.use_csv = t.settings.use_save_quadrant = false;
     }},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, HotSyncGoldenTest, ::testing::ValuesIn(kGoldenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HotSyncTest, UnloadLeavesTheHandheldEmptyTheRequestMarkedAndTheCountsExported) {
    // A lower-case "d" is enough to unload.
    control.handheld["COMUNICA.DBF"] = RequestTable({{"d", "CONTAGEM"}});
    control.handheld["CONTAGEM.DBF"] = CountTable(kCounts);
    ASSERT_TRUE(control.RunHotSync("Joana"));

    // The handheld's tables are bytes in the control; they are written to files so that Records
    // can read them.
    WriteText(In(dir.Path().string(), "back.dbf"), control.handheld["CONTAGEM.DBF"]);
    EXPECT_TRUE(Records(dir.Path().string(), "back.dbf").empty());
    WriteText(In(dir.Path().string(), "req.dbf"), control.handheld["COMUNICA.DBF"]);
    // Marked "X" and "*" only after the counts were taken, as the unload rule requires.
    EXPECT_THAT(Records(dir.Path().string(), "req.dbf"), ElementsAre("X|*"));
    EXPECT_THAT(Records(settings.dbase_folder, kCountTable),
                ElementsAre("0001|L1|5", "0002|L2|12"));
    // A single SDF export file, named with the "IE" prefix.
    EXPECT_THAT(Files(settings.sdf_folder), ElementsAre("IE120701.TXT"));
    // The handler's closers leave the shared dataset closed.
    EXPECT_FALSE(data_set.Active());
}

TEST_F(HotSyncTest, EmptyRequestTableGoesBackUnchanged) {
    const std::string request = RequestTable({});
    control.handheld["COMUNICA.DBF"] = request;
    ASSERT_TRUE(control.RunHotSync("Joana"));
    // The bytes are unchanged: an empty table has no record to mark.
    EXPECT_EQ(control.handheld["COMUNICA.DBF"], request);
    // Two requests: the receive of the request table and its send back. No operation means no
    // other transfer.
    EXPECT_EQ(control.requested.size(), 2u);
}

// The order of the handler's requests and calls, with the data exchange recorded.
struct OperationCase {
    const char* operation;
    std::vector<std::string> calls_and_commands;  // after the receive of the request table
};

TEST_F(HotSyncTest, EachOperationMakesItsRequestsInOrder) {
    active = &recorded;
    const std::string hh = HandheldFolder();
    const std::string dbf = settings.dbase_folder;
    const std::vector<std::string> load = {
        "> Carga de arquivos solicitada pelo usuário...",
        "[ImportProducts " + dbf + " CODIGO PRODUTOS.DBF]", "S " + dbf + "/PRODUTOS.DBF",
        "S " + hh + "/COMUNICA.DBF"};
    const std::vector<std::string> unload = {"> Descarga de arquivos solicitada pelo usuário...",
                                             "R " + dbf + "/CONTAGEM.DBF",
                                             "S " + hh + "/COMUNICA.DBF"};
    const std::vector<std::string> none = {"> Nenhuma operação solicitada pelo usuário!",
                                           "S " + hh + "/COMUNICA.DBF"};
    const OperationCase cases[] = {{"C", load},  {"c", load},   {"D", unload}, {"d", unload},
                                   {"X", none},  {"", none},    {"CD", none},  {" c", none},
                                   {"é", none}};
    for (const OperationCase& c : cases) {
        SCOPED_TRACE(c.operation);
        log.lines.clear();
        control.requested.clear();
        // Each case starts a HotSync again, which clears the recorded receive paths and sets the
        // handheld folder.
        control.RaiseStatus(kHotSyncStarted, 0);
        // The request table is written directly into the handheld folder, where the
        // finished-receive event below reads it.
        WriteText(JoinPath(hh, kRequestTable), RequestTable({{c.operation, "A"}}));
        // Commands and log lines in one list, in the order they happened.
        std::vector<std::string> seen;
        const std::size_t from_log = log.lines.size();
        // The name is reported in lower case; the handler compares the file name upper-cased.
        control.RaiseStatus(kCommandFinished, kCommandSucceeded, kCmdReceive,
                            JoinPath(hh, "comunica.dbf"));
        // Starting at from_log + 1 skips the "> Arquivo ... recebido" line that the event logs
        // first.
        for (std::size_t i = from_log + 1; i < log.lines.size(); ++i) seen.push_back(log.lines[i]);
        // The commands are queued after the lines that announce them.
        std::vector<std::string> commands;
        // Request 0 is the request-table receive queued by the start, so it is left out.
        for (std::size_t i = 1; i < control.requested.size(); ++i)
            commands.push_back((control.requested[i].type == kCmdReceive ? "R " : "S ") +
                               control.requested[i].local_path);
        std::vector<std::string> expected_lines, expected_commands;
        for (const std::string& item : c.calls_and_commands) {
            (item.starts_with("R ") || item.starts_with("S ") ? expected_commands : expected_lines)
                .push_back(item);
        }
        EXPECT_EQ(seen, expected_lines);
        EXPECT_EQ(commands, expected_commands);
        // Whatever the operation, the request table is the last thing queued.
        EXPECT_EQ(control.requested.back().local_path, JoinPath(hh, kRequestTable));
        WriteText(In(dir.Path().string(), "req.dbf"), ReadText(JoinPath(hh, kRequestTable)));
        // An unload's request is marked only once its counts were taken.
        const bool unload_request = std::string(c.operation) == "D" || std::string(c.operation) == "d";
        // Unload requests stay as written ("d|A" or "D|A") until counts arrive. Every other
        // operation, including "é", " c" and "CD", becomes "X|*".
        EXPECT_THAT(Records(dir.Path().string(), "req.dbf"),
                    ElementsAre(unload_request ? std::string(c.operation) + "|A" : "X|*"));
    }
}

TEST_F(HotSyncTest, LoadLogsTheImportBeforeQueueingTheProductTable) {
    active = &recorded;
    control.handheld["COMUNICA.DBF"] = RequestTable({{"C", ""}});
    ASSERT_TRUE(control.RunHotSync("Joana"));
    const auto load = std::find(log.lines.begin(), log.lines.end(),
                                "> Carga de arquivos solicitada pelo usuário...");
    ASSERT_NE(load, log.lines.end());
    // The bracketed import line comes directly after the announcement, so the import happens
    // before anything is queued.
    EXPECT_THAT(*(load + 1), HasSubstr("[ImportProducts"));
    ASSERT_GE(control.requested.size(), 3u);
    EXPECT_THAT(control.requested[1].local_path, HasSubstr("PRODUTOS.DBF"));
    EXPECT_THAT(control.requested[2].local_path, HasSubstr("COMUNICA.DBF"));
    for (const auto& command : control.requested) {
        // Each request carries the same transfer constants.
        EXPECT_EQ(command.creator_code, "QRVL");
        EXPECT_EQ(command.library_name, "Sddi_PalmDB.dll");
        EXPECT_EQ(command.option, 0);
        EXPECT_EQ(command.version_major, 2);
        EXPECT_EQ(command.version_minor, 50);
    }
}

TEST_F(HotSyncTest, FinishedCommandsAreLoggedByKind) {
    active = &recorded;
    struct Row {
        std::int32_t status, param, type;
        const char* file;
        std::vector<std::string> lines;
    };
    // Types 3 and 8 log as sends, type 4 as a receive, and others with no ending. Params 0 and 7
    // are failures; status codes 0, 4 and -1 log nothing. OUTRO.DBF is neither table, so it is
    // only logged.
    const Row rows[] = {
        {3, 1, 3, "/a/PRODUTOS.DBF", {"> Arquivo /a/PRODUTOS.DBF enviado ao Palm com sucesso."}},
        {3, 1, 8, "/a/P.DBF", {"> Arquivo /a/P.DBF enviado ao Palm com sucesso."}},
        {3, 1, 4, "/a/OUTRO.DBF", {"> Arquivo /a/OUTRO.DBF recebido do Palm com sucesso. "}},
        {3, 1, 9, "/a/X", {"> Arquivo /a/X"}},
        {3, 0, 3, "/a/P.DBF", {"> Falha enviando ao Palm o arquivo /a/P.DBF."}},
        {3, 7, 8, "/a/P.DBF", {"> Falha enviando ao Palm o arquivo /a/P.DBF."}},
        {3, 0, 4, "/a/C.DBF", {"> Falha recebendo do Palm o arquivo /a/C.DBF."}},
        {3, 0, 7, "/a/Z", {"> /a/Z."}},
        {0, 1, 4, "/a/COMUNICA.DBF", {}},
        {4, 1, 4, "/a/COMUNICA.DBF", {}},
        {-1, 0, 0, "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        log.lines.clear();
        control.RaiseStatus(row.status, row.param, row.type, row.file);
        EXPECT_EQ(log.lines, row.lines);
    }
}

TEST_F(HotSyncTest, FailedReceiveDeletesOnlyTheFileItAskedFor) {
    active = &recorded;
    control.RaiseStatus(kHotSyncStarted, 0);
    const std::string asked = JoinPath(HandheldFolder(), kRequestTable);
    const std::string other = In(settings.application_folder, kCountTable);
    WriteText(asked, "partial");
    // Not asked for in this HotSync, so it stays, although a failed receive reports it.
    control.RaiseStatus(kCommandFinished, 0, kCmdReceive, other);
    // This normalises to the parent folder's COMUNICA.DBF, not the asked path, so the partial file
    // stays.
    control.RaiseStatus(kCommandFinished, 0, kCmdReceive, HandheldFolder() + "/../x/../COMUNICA.DBF");
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(asked));
    // The "/./" normalises away, the path matches the asked one, and the partial file is removed.
    control.RaiseStatus(kCommandFinished, 0, kCmdReceive, HandheldFolder() + "/./COMUNICA.DBF");
    EXPECT_FALSE(fs::exists(asked));
}

TEST_F(HotSyncTest, UserFolderNamesThatLeaveTheRootAreRefused) {
    active = &recorded;
    const std::string root = (prefix_ / "drive_c/Pilot").string();
    struct Row {
        std::string folder;
        std::string handheld;  // under root
        bool refused;
    };
    // Each row gives the user folder the control reports and the handheld folder expected under
    // root. Refused names also add a second log line after the start line.
    const Row rows[] = {
        {" JoanaF ", "/JoanaF/SatFormsEE", false},
        {"Joana F.", "/Joana F./SatFormsEE", false},
        {"", "//SatFormsEE", false},
        {"..", "//SatFormsEE", true},
        {"../../etc", "//SatFormsEE", true},
        {"a/b", "//SatFormsEE", true},
        {"a\\b", "//SatFormsEE", true},
        {"a\nb", "//SatFormsEE", true},
        {".", "//SatFormsEE", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        control.users = {{7, "Joana", row.folder}};
        log.lines.clear();
        control.RaiseStatus(kHotSyncStarted, 0);
        EXPECT_EQ(state.handheld_folder, root + row.handheld);
        ASSERT_EQ(log.lines.size(), row.refused ? 2u : 1u);
        if (row.refused) {
            EXPECT_THAT(log.lines[1], HasSubstr("recusada"));
        }
    }
    // No matching user, and a disabled control: no user part either.
    control.users = {{7, "joana", "JoanaF"}};
    control.RaiseStatus(kHotSyncStarted, 0);
    EXPECT_EQ(state.handheld_folder, root + "//SatFormsEE");
    control.users = {{7, "Joana", "JoanaF"}};
    control.SetEnabled(false);
    control.RaiseStatus(kHotSyncStarted, 0);
    EXPECT_EQ(state.handheld_folder, root + "//SatFormsEE");
}

TEST_F(HotSyncTest, MarkingErrorIsLoggedAndTheOperationStillRuns) {
    active = &recorded;
    // A request table with only a one-character OPERACAO. Reading works, and marking fails at
    // ARQUIVO when the counts are taken.
    control.handheld["COMUNICA.DBF"] = TableBytes({"OPERACAO;C;1;0"}, {{"d"}});
    control.handheld["CONTAGEM.DBF"] = CountTable(kCounts);
    ASSERT_TRUE(control.RunHotSync("Joana"));
    const auto unload = std::find(log.lines.begin(), log.lines.end(),
                                  "> Descarga de arquivos solicitada pelo usuário...");
    ASSERT_NE(unload, log.lines.end());
    // The unload's request is marked once the counts were taken; the error is logged then.
    EXPECT_THAT(std::vector<std::string>(unload, log.lines.end()),
                ::testing::Contains(::testing::AllOf(::testing::StartsWith("> "),
                                                     HasSubstr("ARQUIVO"))));
    // Request 0 receives the request table and request 1 receives the counts. The request table is
    // still sent back, as request 2.
    EXPECT_EQ(HandheldName(control.requested[2].local_path), "COMUNICA.DBF");
    EXPECT_FALSE(data_set.Active());
}

TEST_F(HotSyncTest, EngineErrorEndsTheEventBeforeItsRequests) {
    active = &recorded;
    // Makes the recorded PrepareEmptyTable throw. The caller's log line "> falha em ..." shows
    // that the event ended there.
    recording.fail = "PrepareEmptyTable";
    control.handheld["COMUNICA.DBF"] = RequestTable({{"D", ""}});
    control.handheld["CONTAGEM.DBF"] = CountTable(kCounts);
    ASSERT_TRUE(control.RunHotSync("Joana"));
    EXPECT_THAT(log.lines, ::testing::Contains("> falha em PrepareEmptyTable"));
    // The empty table is never sent; the counts received are still exported at the end.
    for (const auto& command : control.requested)
        EXPECT_NE(command.local_path, JoinPath(HandheldFolder(), kCountTable));
    // counts_received was set before the failure, so End still exports.
    EXPECT_THAT(log.lines, ::testing::Contains(HasSubstr("[ExportCountsSave")));
    EXPECT_THAT(OwedBatchTables(), ::testing::IsEmpty());
}

// The program dies after the counts arrived and before the end of the HotSync: the handheld's
// table was emptied already, so the counts exist only in the dBase folder.
TEST_F(HotSyncTest, CountsOfAHotSyncThatDiedAreExportedOnceAtTheNextActivation) {
    control.handheld["COMUNICA.DBF"] = RequestTable({{"D", ""}});
    control.handheld["CONTAGEM.DBF"] = CountTable(kCounts);
    // End is never delivered, so nothing is exported and the ledger still owes the batch.
    control.OnHotSyncStatus = [this](TSFrmAX52&, std::int32_t status, std::int32_t param) {
        if (status != kHotSyncEnded) handler.SFrmAX521HotSyncStatus(status, param);
    };
    ASSERT_TRUE(control.RunHotSync("Joana"));
    // No SDF file yet, which proves the exports really were skipped.
    EXPECT_TRUE(Files(settings.sdf_folder).empty());

    MemoryLog after_restart;
    // A new context with its own log, as after a restart, over the same folders and datasets.
    ExchangeContext fresh{data_set, part_data_set, settings, after_restart};
    ExchangeCalls exchange(fresh);
    EXPECT_TRUE(ExportWaitingCounts(fresh, exchange));
    EXPECT_THAT(after_restart.lines, ::testing::Contains(HasSubstr("ainda não exportadas")));
    EXPECT_THAT(Files(settings.sdf_folder), ElementsAre("IE120701.TXT"));
    EXPECT_THAT(Files(settings.csv_folder), ElementsAre("IE120701.CSV"));
    // The second call finds nothing owed and writes no second file.
    EXPECT_FALSE(ExportWaitingCounts(fresh, exchange));
    EXPECT_THAT(Files(settings.sdf_folder), ElementsAre("IE120701.TXT"));
}

TEST_F(HotSyncTest, WaitingCountsAreExportedBeforeTheNextReceive) {
    active = &recorded;
    control.handheld["COMUNICA.DBF"] = RequestTable({{"D", ""}});
    control.handheld["CONTAGEM.DBF"] = CountTable(kCounts);
    // The first HotSync dies before its end: its counts are owed.
    control.OnHotSyncStatus = [this](TSFrmAX52&, std::int32_t status, std::int32_t param) {
        if (status != kHotSyncEnded) recorded.SFrmAX521HotSyncStatus(status, param);
    };
    ASSERT_TRUE(control.RunHotSync("Joana"));
    log.lines.clear();
    control.handheld["COMUNICA.DBF"] = RequestTable({{"D", ""}});
    control.handheld["CONTAGEM.DBF"] = CountTable({{"0003", "L1", "1"}});
    // The marker is logged before the handler sees the count table's receive, which places it
    // against the export lines.
    control.OnHotSyncStatus = [this](TSFrmAX52& sender, std::int32_t status, std::int32_t param) {
        if (status == kCommandFinished && sender.CmdType() == kCmdReceive &&
            HandheldName(sender.CmdFilename()) == kCountTable)
            log.Append("(received)");
        recorded.SFrmAX521HotSyncStatus(status, param);
    };
    ASSERT_TRUE(control.RunHotSync("Joana"));
    std::vector<std::string> order;
    for (const std::string& line : log.lines)
        if (line.starts_with("[Export") || line == "(received)") order.push_back(line.substr(0, 16));
    // The first HotSync's four exports run while its unload request is served, before the next
    // count table arrives. The second HotSync's exports follow at its End.
    EXPECT_THAT(order, ElementsAreArray({"[ExportCountsSdf", "[ExportCountsCsv", "[ExportCountsDbf",
                                         "[ExportCountsSav", "(received)", "[ExportCountsSdf",
                                         "[ExportCountsCsv", "[ExportCountsDbf",
                                         "[ExportCountsSav"}));
}

}  // namespace
}  // namespace qpc::testing
