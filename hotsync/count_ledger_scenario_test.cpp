// Unloads that went wrong without any crash, through the real exchange and files: whatever came
// before, every count reaches each format's exports of the day exactly once, and a bad table never
// blocks the unloads after it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "exchange/count_book.h"
#include "exchange/count_ledger.h"
#include "exchange/text_util.h"
#include "hotsync/hotsync_test_util.h"

namespace qpc::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Rows = std::vector<std::vector<std::string>>;

class LedgerScenarioTest : public HotSyncTest {
  protected:
    // One unload HotSync of the handheld's counts; the handheld keeps them unless the empty
    // table reached it, as a real handheld does.
    void Unload(const std::string& counts_bytes, bool empty_table_stored = true) {
        control.handheld["COMUNICA.DBF"] = RequestTable({{"D", ""}});
        control.handheld["CONTAGEM.DBF"] = counts_bytes;
        if (!empty_table_stored) control.fail_next_send.insert("CONTAGEM.DBF");
        ASSERT_TRUE(control.RunHotSync("Joana"));
    }
    void Unload(const Rows& counts, bool empty_table_stored = true) {
        Unload(CountTable(counts), empty_table_stored);
    }
    // How often each product code appears in the lines of one format's files of the day.
    std::map<std::string, int> Exported(const std::string& folder, const std::string& pattern) {
        std::map<std::string, int> seen;
        for (const std::string& name : Files(folder)) {
            if (!name.starts_with(pattern)) continue;
            const std::string text = ReadText(JoinPath(folder, name));
            for (size_t at = 0, end; at < text.size(); at = end + 2) {
                end = text.find("\r\n", at);
                if (end == std::string::npos) end = text.size();
                std::string line = text.substr(at, end - at);
                if (pattern == "IN") {
                    if (!line.starts_with("3")) continue;
                    line = line.substr(1, 20);
                } else if (line.starts_with("\"")) {
                    line = line.substr(1, line.find("\",") - 1);
                } else {
                    line = line.substr(0, 20);
                }
                seen[std::string(TrimBlanks(line))]++;
            }
        }
        return seen;
    }
    static std::string TrimBlanks(std::string text) {
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    }
    // Every format holds exactly these codes, each once.
    void ExpectEachOnce(const std::vector<std::string>& codes) {
        std::map<std::string, int> once;
        for (const std::string& code : codes) once[code] = 1;
        EXPECT_EQ(Exported(settings.sdf_folder, "IE"), once) << "SDF";
        EXPECT_EQ(Exported(settings.csv_folder, "IE"), once) << "CSV";
        EXPECT_EQ(Exported(settings.save_quadrant_folder, "IN"), once) << "SAVE";
        int dbf_records = 0;
        for (const std::string& name : Files(settings.dbase_folder))
            if (name.starts_with("IE")) dbf_records += static_cast<int>(Records(settings.dbase_folder, name).size());
        EXPECT_EQ(dbf_records, static_cast<int>(codes.size())) << "DBF";
        EXPECT_THAT(OwedBatchTables(), ::testing::IsEmpty());
    }
};

TEST_F(LedgerScenarioTest, CountsSentAgainAfterUnconfirmedUnloadsAreTakenOnce) {
    Unload({{"A", "L1", "1"}, {"B", "L1", "2"}}, false);
    Unload({{"A", "L1", "1"}, {"B", "L1", "2"}, {"C", "L2", "3"}}, false);
    // Counted again after two failed unloads: identical counts in new positions are new counts.
    Unload({{"A", "L1", "1"}, {"B", "L1", "2"}, {"C", "L2", "3"}, {"A", "L1", "1"}});
    std::map<std::string, int> expected = {{"A", 2}, {"B", 1}, {"C", 1}};
    EXPECT_EQ(Exported(settings.sdf_folder, "IE"), expected);
    EXPECT_EQ(Exported(settings.csv_folder, "IE"), expected);
    EXPECT_EQ(Exported(settings.save_quadrant_folder, "IN"), expected);
    EXPECT_THAT(log.lines, ::testing::Contains(HasSubstr("3 contagens já recebidas")));
    // Emptied now: the same counts counted once more are new.
    Unload({{"A", "L1", "1"}});
    EXPECT_EQ(Exported(settings.sdf_folder, "IE")["A"], 3);
}

// A phone names each unload. The answer may be lost after its counts were taken, whether or not
// the empty table was stored; the same batch sent again is acknowledged and counted nowhere twice,
// while a new batch is taken whole, even when it begins with the very same counts.
TEST_F(LedgerScenarioTest, ANamedBatchSentAgainIsAcknowledgedNotCountedTwice) {
    control.batch_tag = "lote-a";
    Unload({{"A", "L1", "1"}, {"B", "L1", "2"}}, false);
    Unload({{"A", "L1", "1"}, {"B", "L1", "2"}});
    Unload({{"A", "L1", "1"}, {"B", "L1", "2"}});
    EXPECT_THAT(log.lines, ::testing::Contains(HasSubstr("O lote lote-a do aparelho Joana já foi recebido (lote 1)")));
    EXPECT_TRUE(control.refusals.empty());
    WriteText(In(dir.Path().string(), "held.dbf"), control.handheld["CONTAGEM.DBF"]);
    EXPECT_THAT(Records(dir.Path().string(), "held.dbf"), ::testing::IsEmpty());
    ExpectEachOnce({"A", "B"});
    control.batch_tag = "lote-b";
    Unload({{"A", "L1", "1"}, {"C", "L1", "3"}}, false);
    std::map<std::string, int> expected = {{"A", 2}, {"B", 1}, {"C", 1}};
    EXPECT_EQ(Exported(settings.sdf_folder, "IE"), expected);
    EXPECT_EQ(Exported(settings.save_quadrant_folder, "IN"), expected);
}

// Tables that must be refused; each leaves the handheld with its counts and its request, and the
// next unload of a good table takes them all.
TEST_F(LedgerScenarioTest, BadTablesAreRefusedAndNeverBlockLaterUnloads) {
    const std::string good = CountTable({{"A", "L1", "1"}, {"B", "L2", "2"}});
    struct Case {
        const char* name;
        std::function<std::string()> table;
        const char* reason;
    };
    const Case cases[] = {
        {"bad value", [&] { return CountTable({{"A", "L1", "1"}, {"B", "L2", "abc"}}); },
         "ESTOQUE no registro 2"},
        {"empty file", [] { return std::string(); }, ""},
        {"header cut short", [&] { return good.substr(0, 20); }, ""},
        {"more records promised", [&] { std::string t = good; t[4] = 9; return t; },
         "promete 9 registros"},
        {"record length 0", [&] { std::string t = good; t[10] = t[11] = 0; return t; }, ""},
        {"no LOJA field",
         [&] { return TableBytes({"CODIGO;C;20;0", "ESTOQUE;N;6;0"}, {{"A", "1"}}); },
         "falta o campo LOJA"},
        {"memo field without memo file",
         [&] {
             return TableBytes({"CODIGO;C;20;0", "LOJA;C;4;0", "ESTOQUE;N;6;0", "NOTA;M;10;0"},
                               {});
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string table = c.table();
        control.refusals.clear();
        Unload(table);
        ASSERT_EQ(control.refusals.size(), 1u);
        EXPECT_THAT(control.refusals[0], HasSubstr(c.reason));
        EXPECT_EQ(control.handheld["CONTAGEM.DBF"], table);
        WriteText(In(dir.Path().string(), "req.dbf"), control.handheld["COMUNICA.DBF"]);
        EXPECT_THAT(Records(dir.Path().string(), "req.dbf"), ::testing::ElementsAre("D|"));
        EXPECT_TRUE(Files(settings.sdf_folder).empty());
    }
    control.refusals.clear();
    Unload(good);
    EXPECT_TRUE(control.refusals.empty());
    ExpectEachOnce({"A", "B"});
    std::vector<std::string> history = CountBook(context, real_exchange).History("2026-12-07");
    EXPECT_THAT(history, ::testing::Contains(HasSubstr("RECUSADA")));
}

TEST_F(LedgerScenarioTest, AFailedExportStaysOwedAndIsWrittenOnceLater) {
    fs::remove_all(settings.sdf_folder);
    Unload({{"A", "L1", "1"}});
    EXPECT_THAT(log.lines, ::testing::Contains(HasSubstr("Exportação TXT do lote 1 pendente")));
    EXPECT_EQ(OwedBatchTables().size(), 1u);
    fs::create_directories(settings.sdf_folder);
    Unload({{"B", "L1", "2"}});
    ExpectEachOnce({"A", "B"});
}

TEST_F(LedgerScenarioTest, RecordsThatWouldBreakAFormatAreSetAside) {
    Unload({{"A\"1", "L1", "1"}, {"B\n", "L1", "2"}, {"C", "L1", "-4"}, {"D", "L1", "4"}});
    EXPECT_THAT(Records(settings.dbase_folder, kRejectedTable), ::testing::SizeIs(2));
    EXPECT_EQ(Exported(settings.sdf_folder, "IE"), (std::map<std::string, int>{{"A\"1", 1}, {"D", 1}}));
    // The quote inside a CSV value is doubled.
    EXPECT_THAT(ReadText(JoinPath(settings.csv_folder, "IE120701.CSV")), HasSubstr("\"A\"\"1\""));
}

TEST_F(LedgerScenarioTest, ALostOrDamagedLedgerFileLosesNothing) {
    Unload({{"A", "L1", "1"}}, false);
    // One file gone, the other's middle damaged: together they still tell the whole story.
    fs::remove(JoinPath(settings.dbase_folder, kLedgerFile));
    Unload({{"A", "L1", "1"}, {"B", "L1", "2"}});
    ExpectEachOnce({"A", "B"});
    std::string mirror = ReadText(JoinPath(settings.dbase_folder, kLedgerMirror));
    mirror[mirror.find("\tB\t") + 1] = 'Q';
    WriteText(JoinPath(settings.dbase_folder, kLedgerMirror), mirror);
    Unload({{"C", "L1", "3"}});
    ExpectEachOnce({"A", "B", "C"});
    EXPECT_THAT(log.lines, ::testing::Contains(HasSubstr("danificada")));
}

TEST(CountLedgerCodec, EntriesRoundTripAndDamageIsSeen) {
    const LedgerEntry entry{7, 'B', {"1", "a\tb\nc\\d\x01", "", "Joana"}};
    const std::string line = EncodeLedgerEntry(entry);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_EQ(DecodeLedgerEntry(line), entry);
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        std::string bad = line;
        bad[i] ^= 0x20;
        EXPECT_FALSE(DecodeLedgerEntry(bad)) << i;
    }
    const std::string file = std::string(kLedgerMagic) + " 1\n" + line + line.substr(0, 10);
    LedgerFileState torn = ParseLedgerFile(file);
    EXPECT_EQ(torn.entries.size(), 1u);
    EXPECT_EQ(torn.damaged_lines, 0);
    LedgerFileState damaged = ParseLedgerFile(file.substr(0, file.size() - 10) + "junk\n" + line);
    EXPECT_EQ(damaged.entries.size(), 2u);
    EXPECT_EQ(damaged.damaged_lines, 1);
    EXPECT_TRUE(ParseLedgerFile("PK\x03\x04").foreign);
}

}  // namespace
}  // namespace qpc::testing
