/*
 * Tests SortTable and XBobjSortDB end to end on count tables in a temporary folder. Each test
 * builds a source with testing::WriteCountTable, sorts it into a target and reads the target back
 * with Quantities, whose ESTOQUE values identify the source records. The cases cover key order
 * with ties kept in record order, descending orders, hidden deleted records, and key checks made
 * before any file is written. They also cover replacing or refusing a target, memo copying,
 * encipherment, and a sort run in small pieces checked against a reference stable sort.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "xbase/dbf_build.h"
#include "xbase/dbf_object.h"
#include "xbase/expr/exp_link.h"
#include "xbase/kestrel_errors.h"
#include "xbase/sort/bulk_ops.h"
#include "xbase/sort/count_table_testing.h"
#include "xbase/sort/sort_file.h"
#include "xbase/sort/xbobj_sort_db.h"
#include "xbase/testing_util.h"

namespace kestrel {
namespace {

using testing::Count;

using Report = std::array<int, 3>;

class SortFileTest : public ::testing::Test {
  protected:
    // A count table in the test's folder.
    std::string CountTable(const std::string& name, const std::vector<Count>& rows,
                           std::initializer_list<int> deleted = {}) {
        return testing::WriteCountTable(dir_.File(name), rows, deleted);
    }

    // The ESTOQUE values of a table in file order (they number the test records), with "*" for
    // a record marked deleted.
    static std::vector<std::string> Quantities(const std::string& path) {
        // Opened without write access, as every reader in these tests is.
        XBO_dBHandler t(path, false, false);
        std::vector<std::string> values;
        // Go(n) walks the physical records 1 to RecordCount, so the list is in file order and
        // includes deleted records, shown with "*".
        for (int32_t n = 1; n <= t.RecordCount(); ++n) {
            t.Go(n);
            values.push_back(fmt::format("{}{}", t.Deleted() ? "*" : "", t.GetString("ESTOQUE")));
        }
        return values;
    }

    testing::FixedClock clock_;
    testing::TempDir dir_;
};

// The rows are chosen to make ties. Records 2 and 5 match in both fields, 6 and 7 differ only by a
// trailing blank, and "abc" and "ABD" differ in case. Key order, blank trimming and record-order
// tie-breaking all show in the result. ESTOQUE equals the record number.
const std::vector<Count> kCounts = {
    {"200", "10", 1}, {"100", "02", 2}, {"abc", "02", 3}, {"ABD", "02", 4},
    {"100", "02", 5}, {"AB ", "01", 6}, {"AB", "01", 7},
};

TEST_F(SortFileTest, OrdersByStoreThenCodeKeepingRecordOrderAndDeletionFlags) {
    // Record 4 is deleted but still visible, so it is sorted and keeps its deletion flag.
    const std::string source = CountTable("CONTAGEM.DBF", kCounts, {4});
    DBFObject table(source, false, false);
    std::vector<Report> reports;
    table.SetOnStatus([&](int a, int b, int c) { reports.push_back({a, b, c}); });
    table.Go(3);
    // Both the target and the key carry blanks that are trimmed, and the target gets ".dbf"
    // because it has no extension. Store 01 holds 6 then 7, since "AB " and "AB" are equal and
    // record order decides. Store 02 holds 100 (2 and 5), then ABD (4) before abc (3), because
    // upper case sorts first. Store 10 holds 1.
    SortTable(table, "  " + dir_.File("TEMPSORT") + " ", "", TxbSortOrder::kAscending, " LOJA+CODIGO ");

    // The source stood on record 3 before the sort and must stand there again.
    EXPECT_EQ(table.RecNo(), 3);
    const std::string target = dir_.File("TEMPSORT.dbf");
    EXPECT_EQ(Quantities(target), (std::vector<std::string>{"6", "7", "2", "5", "*4", "3", "1"}));
    XBO_dBHandler sorted(target, false, false);
    ASSERT_EQ(sorted.Fields().size(), 3u);
    EXPECT_EQ(sorted.Fields()[0].name, "CODIGO");
    // Field 2 is LOJA, four bytes wide, matching the {:<4} padding in the reference key further
    // down.
    EXPECT_EQ(sorted.Fields()[1].length, 4u);
    EXPECT_EQ(sorted.Fields()[2].type, 'N');
    const auto bytes = testing::ReadBytes(target);
    // After the reopen that rewrites the header, it must hold the count 7, and the file must end
    // with the end-of-file byte.
    EXPECT_EQ(GetLE32(bytes.data() + kHdrRecordCount), 7u);
    EXPECT_EQ(bytes.back(), kEndOfFile);

    // Two phases, each reported as a start {-1, phase, total}, one {phase, n, 0} per record, and
    // an end {0, 0, 0}. The first phase gathers keys and the second writes records.
    const std::vector<Report> expected = {{-1, 5, 7}, {5, 1, 0}, {5, 2, 0}, {5, 3, 0}, {5, 4, 0},
                                          {5, 5, 0},  {5, 6, 0}, {5, 7, 0}, {0, 0, 0}, {-1, 6, 7},
                                          {6, 1, 0},  {6, 2, 0}, {6, 3, 0}, {6, 4, 0}, {6, 5, 0},
                                          {6, 6, 0},  {6, 7, 0}, {0, 0, 0}};
    EXPECT_EQ(reports, expected);
}

TEST_F(SortFileTest, EveryOrderButTwoSortsDescendingWithLaterRecordsFirst) {
    const std::string source = CountTable("CONTAGEM.DBF", kCounts);
    XBO_dBHandler table(source, false, false);
    // Codes 0, 1 and 3 all give a descending order. Because the record number is part of the key,
    // equal keys come out reversed as well: 5 before 2, and 7 before 6. The same target is
    // replaced on each pass.
    for (int order : {0, 1, 3}) {
        SCOPED_TRACE(order);
        SortTable(table, dir_.File("DESC.DBF"), "", SortOrderFromCode(order), "LOJA+CODIGO");
        EXPECT_EQ(Quantities(dir_.File("DESC.DBF")),
                  (std::vector<std::string>{"1", "3", "4", "5", "2", "7", "6"}));
    }
}

TEST_F(SortFileTest, HiddenDeletedRecordsAreLeftOutAndEmptyTablesGiveEmptyTargets) {
    const std::string source = CountTable("CONTAGEM.DBF", kCounts, {1, 2, 3});
    XBO_dBHandler table(source, false, false);
    // With deleted records hidden, records 1 to 3 are never gathered. By CODIGO: 100 (5), then "AB
    // " (6) and "AB" (7), which are equal and stay in record order, then ABD (4).
    table.SetUseDeleted(false);
    SortTable(table, dir_.File("OUT"), "", TxbSortOrder::kAscending, "CODIGO");
    EXPECT_EQ(Quantities(dir_.File("OUT.dbf")), (std::vector<std::string>{"5", "6", "7", "4"}));

    // A source with no records still yields a target that carries its three fields.
    const std::string empty = CountTable("EMPTY.DBF", {});
    XBO_dBHandler none(empty, false, false);
    SortTable(none, dir_.File("EMPTYOUT"), "", TxbSortOrder::kAscending, "LOJA");
    XBO_dBHandler out(dir_.File("EMPTYOUT.dbf"), false, false);
    EXPECT_EQ(out.RecordCount(), 0);
    EXPECT_EQ(out.Fields().size(), 3u);
}

TEST_F(SortFileTest, RefusesBadKeysBeforeWritingAnything) {
    const std::string source = CountTable("CONTAGEM.DBF", kCounts);
    XBO_dBHandler table(source, false, false);
    const std::string target = dir_.File("NEW.DBF");
    // longest is 240 characters of text: CODIGO (6) plus 46 copies of +LOJA (230) plus +'A' (4).
    // Its value is 20 + 46*4 + 1 = 205 bytes, so it passes both length checks and sorts
    // successfully at the end.
    std::string longest = "CODIGO";
    for (int i = 0; i < 46; ++i) longest += "+LOJA";
    longest += "+'A'";
    ASSERT_EQ(longest.size(), 240u);
    // The text of twelve_codes is short, but its value is 12 CODIGO fields of 20 bytes plus 10
    // literal characters, which is 250. It is therefore refused on value length, not on text
    // length.
    std::string twelve_codes = "CODIGO";
    for (int i = 0; i < 11; ++i) twelve_codes += "+CODIGO";
    struct Case {
        std::string expression;
        std::string message;
    } cases[] = {
        {"", "Sort key length must be 1-240 bytes, is 0"},
        {"   ", "Sort key length must be 1-240 bytes, is 0"},
        {longest.substr(0, 236) + "+'AB'", "Sort key length must be 1-240 bytes, is 241"},
        {twelve_codes + "+'ABCDEFGHIJ'", "Sort key length must be 1-240 bytes, is 250"},
        {"LOJA = '02'", "Variant type cannot be sorted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(testing::ErrorOf([&] {
                      SortTable(table, target, "", TxbSortOrder::kAscending, c.expression);
                  }),
                  c.message);
        // No case may leave a target behind, because keys are gathered before any file is built.
        EXPECT_FALSE(std::filesystem::exists(target));
    }
    // An unknown field fails in the expression layer with its own exception type, still before the
    // target exists.
    EXPECT_THROW(SortTable(table, target, "", TxbSortOrder::kAscending, "NOSUCHFIELD"), EKestrelExpression);
    EXPECT_FALSE(std::filesystem::exists(target));

    SortTable(table, target, "", TxbSortOrder::kAscending, longest);
    EXPECT_EQ(XBO_dBHandler(target, false, false).RecordCount(), 7);
}

TEST_F(SortFileTest, ReplacesAClosedTargetButNotOneOpenElsewhere) {
    const std::string source = CountTable("CONTAGEM.DBF", kCounts);
    const std::string target = dir_.File("TEMPSORT.DBF");
    // A file of 5000 "x" bytes is not a table at all, but since it is closed and writable it is
    // simply replaced.
    testing::WriteBytes(target, std::vector<uint8_t>(5000, 'x'));
    const auto source_bytes = testing::ReadBytes(source);
    XBO_dBHandler table(source, false, false);
    SortTable(table, target, "", TxbSortOrder::kAscending, "ESTOQUE");
    EXPECT_EQ(Quantities(target), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7"}));

    {
        // holder keeps the target open for writing, so the access check refuses the sort before
        // any key is gathered.
        XBO_dBHandler holder(target, false, true);
        EXPECT_EQ(testing::ErrorOf(
                      [&] { SortTable(table, target, "", TxbSortOrder::kAscending, "ESTOQUE"); }),
                  fmt::format("SortFile requires full access to file {}", target));
    }
    // Sorting onto the table itself would destroy it.
    EXPECT_EQ(testing::ErrorOf(
                  [&] { SortTable(table, source, "", TxbSortOrder::kAscending, "ESTOQUE"); }),
              fmt::format("SortFile requires full access to file {}", source));
    // The refused sort onto the source must leave every byte of the source unchanged.
    EXPECT_EQ(testing::ReadBytes(source), source_bytes);
}

TEST_F(SortFileTest, MemosAreCopiedIntoTheTargetsOwnMemoFile) {
    // Each flavour gets its own source and target names. The whole test skips if the build has no
    // memo file for a flavour.
    for (int flavour : {1, 2, 3}) {
        SCOPED_TRACE(flavour);
        const std::string source = dir_.File(fmt::format("NOTES{}.DBF", flavour));
        CreateTable(source, "", flavour, {"NAME;C;10;0", "NOTE;M;10;0"});
        {
            XBO_dBHandler t(source, false, true);
            if (!t.MemoFile()) GTEST_SKIP() << "no memo layout in this build";
            for (const char* name : {"carol", "alice", "bob"}) {
                t.BlankRecord();
                t.PutString("NAME", name);
                if (std::string(name) != "bob") {
                    // The memo text goes straight into the memo file, and its block number is
                    // stored in field 2 (NOTE). bob gets no memo and must read back empty.
                    const auto block = t.MemoFile()->WriteMemo(std::string("memo of ") + name, 0);
                    StoreMemoBlockNumber(t, 2, block);
                }
                t.Append();
            }
        }
        XBO_dBHandler table(source, false, false);
        const std::string target = dir_.File(fmt::format("SORTED{}", flavour));
        SortTable(table, target, "", TxbSortOrder::kAscending, "NAME");
        XBO_dBHandler sorted(target + ".dbf", false, false);
        std::vector<std::string> texts;
        for (int32_t n = 1; n <= sorted.RecordCount(); ++n) {
            sorted.Go(n);
            texts.push_back(sorted.GetString("NAME") + ":" + sorted.GetString("NOTE"));
        }
        EXPECT_EQ(texts,
                  (std::vector<std::string>{"alice:memo of alice", "bob:", "carol:memo of carol"}));
        ASSERT_NE(sorted.MemoFile(), nullptr);
    }
}

TEST_F(SortFileTest, EncipheredSourceGivesATargetEncipheredWithTheGivenPassword) {
    const std::string source = dir_.File("SECRET.DBF");
    // The source is enciphered with "first" and opened with that password. A target sorted with an
    // empty password is plain and opens without one.
    testing::WriteCountTable(source, kCounts, {}, "first", kFlavourDbase3);
    XBO_dBHandler table(source, false, false, "first");
    SortTable(table, dir_.File("PLAIN"), "", TxbSortOrder::kAscending, "LOJA+CODIGO");
    EXPECT_EQ(Quantities(dir_.File("PLAIN.dbf")),
              (std::vector<std::string>{"6", "7", "2", "5", "4", "3", "1"}));
    // A target sorted with "second" needs that password to open. Its first record is 6, which has
    // the lowest store and code.
    SortTable(table, dir_.File("HIDDEN"), "second", TxbSortOrder::kAscending, "LOJA+CODIGO");
    EXPECT_THROW(XBO_dBHandler(dir_.File("HIDDEN.dbf"), false, false), EKestrelEncryption);
    XBO_dBHandler hidden(dir_.File("HIDDEN.dbf"), false, false, "second");
    hidden.Go(1);
    EXPECT_EQ(hidden.GetString("ESTOQUE"), "6");
}

// Many records fetched in small pieces and windows come out as a plain stable sort orders them.
TEST_F(SortFileTest, SmallPiecesGiveTheReferenceOrder) {
    // The generator has a fixed seed, so the 3000 rows are the same on every run.
    std::mt19937 random(3);
    std::vector<Count> rows;
    for (int i = 0; i < 3000; ++i) {
        rows.push_back({std::to_string(random() % 500), fmt::format("{:02}", random() % 7), i + 1});
    }
    const std::string source = CountTable("MANY.DBF", rows);
    std::vector<std::string> expected;
    std::vector<int> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    // The reference key is LOJA padded to 4 and CODIGO padded to 20, the field widths. stable_sort
    // keeps ties in record order, as the appended record number does in the engine.
    auto key = [&](int i) { return fmt::format("{:<4}{:<20}", rows[i].loja, rows[i].codigo); };
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return key(a) < key(b); });
    for (int i : order) expected.push_back(std::to_string(rows[i].estoque));

    XBO_dBHandler table(source, false, false);
    const std::string target = dir_.File("MANYOUT.DBF");
    // The target is created directly with the count layout. WriteRecords fills it without
    // SortTable's header rewrite or rename.
    CreateTable(target, "", 1, testing::kCountTableFields);
    // The sort is driven directly with a size of 100 record lengths plus 7, far below what 3000
    // records need.
    XBobjSortDB sort(table, TxbSortOrder::kAscending, 100 * table.RecordLength() + 7);
    TxbExpUserLink link(table);
    TxbExpHandler expression(&link, "LOJA+CODIGO");
    sort.GatherKeys(expression);
    {
        XBO_dBHandler out(target, false, true);
        sort.WriteRecords(out);
    }
    EXPECT_EQ(sort.written(), 3000);
    EXPECT_EQ(Quantities(target), expected);
}

}  // namespace
}  // namespace kestrel
