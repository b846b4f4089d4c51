/*
 * Checks the memo files of all three layouts through a table handler: round trips, block reuse,
 * the dBase IV free chain, errors on corrupt files, links past the end, end marks, file naming,
 * emptying, renaming, the memo lock and two processes writing at once. Each test builds a table
 * with a NAME and a NOTES memo field, writes memos with Add and Rewrite, and reads them back,
 * often after editing the raw memo or table bytes with ReadBytes and WriteBytes. MemoClockTest
 * adds a FixedClock whose slept_ms the lock test reads to measure the retry waits.
 */
#include "xbase/memo_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>

#include "platform/file_system.h"
#include "xbase/db_handler.h"
#include "xbase/dbf_build.h"
#include "xbase/kestrel_errors.h"
#include "xbase/testing_util.h"

namespace kestrel {
namespace {

using testing::ErrorOf;

using testing::ReadBytes;
using testing::WriteBytes;

// Expected values for one layout. first_block is where the first memo lands after the 512-byte
// file header: block 1 with 512-byte blocks, block 8 with FoxPro's 64-byte blocks (512 / 64).
struct Layout {
    const char* name;
    int flavour;
    const char* memo_extension;  // as the builder writes it
    uint32_t block_size;
    uint32_t first_block;  // of an empty memo file
};
const Layout kDbase3{"dBase III", kFlavourDbase3, ".DBT", 512, 1};
const Layout kDbase4{"dBase IV", kFlavourDbase4, ".DBT", 512, 1};
const Layout kFox{"FoxPro", kFlavourFoxPro, ".FPT", 64, 8};
const Layout kLayouts[] = {kDbase3, kDbase4, kFox};

// Text of n bytes that never holds the dBase III end mark, different for every seed.
std::string Text(size_t n, int seed = 0) {
    std::string s(n, ' ');
    // Only the letters A to Z, so the text never holds the 0x1A end mark; the seed shifts the
    // start by 13 letters per step, which makes texts of different seeds differ.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (i * 7 + seed * 13) % 26);
    return s;
}

// Owns a temporary directory that holds every table and memo file a test creates.
class MemoTest : public ::testing::Test {
  protected:
    // A table NAME C(10), NOTES M in the layout's flavour.
    std::string MakeTable(const Layout& layout, const std::string& name = "T.DBF") {
        std::string path = dir_.File(name);
        // The memo field is 10 bytes wide; in dBase III it holds the block number as ten
        // right-justified digits (checked in the round-trip test).
        CreateTable(path, "", layout.flavour, {"NAME;C;10;0", "NOTES;M;10;0"});
        return path;
    }
    std::string MemoPath(const std::string& table, const Layout& layout) {
        // Uses the layout's upper-case extension, which matches the upper-case "T.DBF" default
        // that MakeTable gives.
        return std::filesystem::path(table).replace_extension(layout.memo_extension).string();
    }
    // Appends a record with the name and memo; returns the memo's block.
    uint32_t Add(XBO_dBHandler& t, const std::string& name, const std::string& memo) {
        t.BlankRecord();
        t.PutString("NAME", name);
        t.PutString("NOTES", memo);
        t.Append();
        // Field 2 is NOTES; a memo written empty leaves its block at 0.
        return t.MemoBlock(2);
    }
    // Rewrites record n's memo; returns its block.
    uint32_t Rewrite(XBO_dBHandler& t, int32_t n, const std::string& memo) {
        t.Go(n);
        t.PutString("NOTES", memo);
        t.PutRecord(n);
        return t.MemoBlock(2);
    }

    testing::TempDir dir_;
};

class MemoClockTest : public MemoTest {
  protected:
    testing::FixedClock clock_;
};

TEST_F(MemoClockTest, MemosOfEverySizeRoundTripInEveryLayout) {
    // 0 takes no block; with dBase III's two end-mark bytes, 510 fills one 512-byte block exactly,
    // while 511 and 512 need two; 70000 spans many blocks in every layout.
    const size_t sizes[] = {0, 1, 510, 511, 512, 70000};
    for (const Layout& layout : kLayouts) {
        std::string path = MakeTable(layout);
        {
            XBO_dBHandler t(path, false, true);
            for (size_t i = 0; i < std::size(sizes); ++i) {
                Add(t, std::to_string(sizes[i]), Text(sizes[i], int(i)));
            }
        }
        // Reopened shared and read-only, so the memos come from the file and not from anything the
        // writing handle held.
        XBO_dBHandler t(path, true, false);
        auto* memo = dynamic_cast<XBobjMemo*>(t.MemoFile());
        ASSERT_NE(memo, nullptr);
        EXPECT_EQ(memo->BlockSize(), layout.block_size);
        for (size_t i = 0; i < std::size(sizes); ++i) {
            t.Go(int32_t(i + 1));
            SCOPED_TRACE(fmt::format("{} {}", layout.name, sizes[i]));
            EXPECT_EQ(t.GetString("NOTES"), Text(sizes[i], int(i)));
            EXPECT_EQ(memo->Length(t.MemoBlock(2)), sizes[i]);
            // Write returns 0 without touching the file when both the length and the old block are
            // 0.
            EXPECT_EQ(t.MemoBlock(2) == 0, sizes[i] == 0) << "an empty new memo takes no block";
        }
        if (&layout == &kDbase3) {
            // 510 bytes and the two end marks fill one block; 511 need two.
            t.Go(3);
            EXPECT_EQ(memo->BlockCount(t.MemoBlock(2)), 1u);
            t.Go(4);
            EXPECT_EQ(memo->BlockCount(t.MemoBlock(2)), 2u);
            EXPECT_EQ(t.RawView(2), "         2") << "ten right-justified digits";
        }
    }
}

TEST_F(MemoClockTest, Dbase3AndFoxProReuseTheirBlocksInPlace) {
    for (const Layout& layout : {kDbase3, kFox}) {
        SCOPED_TRACE(layout.name);
        std::string path = MakeTable(layout);
        XBO_dBHandler t(path, false, true);
        uint32_t a = Add(t, "A", Text(1000));
        EXPECT_EQ(a, layout.first_block);
        EXPECT_EQ(Rewrite(t, 1, Text(100, 1)), a) << "a shorter text keeps its block";
        // 1000 bytes plus the dBase III end mark is 1002 bytes, 2 blocks of 512; in FoxPro 8 +
        // 1000 = 1008 bytes is 16 blocks of 64. The header's next free block therefore points just
        // past those blocks.
        uint32_t after_a = a + (layout.block_size == 512 ? 2u : 16u);
        // 5000 bytes need 10 blocks (dBase III) or 79 (FoxPro), more than the 2 or 16 held, so the
        // memo moves to the next free block and the header link advances past it.
        uint32_t moved = Rewrite(t, 1, Text(5000, 2));
        EXPECT_EQ(moved, after_a) << "a longer one goes to the next free block";
        uint32_t b = Add(t, "B", Text(10, 3));
        EXPECT_GT(b, moved) << "the old blocks are never used again";
        t.Go(1);
        EXPECT_EQ(t.GetString("NOTES"), Text(5000, 2));
        t.Go(2);
        EXPECT_EQ(t.GetString("NOTES"), Text(10, 3));
    }
}

TEST_F(MemoClockTest, Dbase4FreeChainReusesRunsFirstFitAndSplitsThem) {
    std::string path = MakeTable(kDbase4);
    std::string memo_path = MemoPath(path, kDbase4);
    XBO_dBHandler t(path, false, true);
    // head reads the header link, bytes 0-3 of the file, and run reads a free run's next link and
    // block count from the start of a 512-byte block.
    auto head = [&] { return GetLE32(ReadBytes(memo_path).data()); };
    auto run = [&](uint32_t block) {
        auto bytes = ReadBytes(memo_path);
        return std::make_pair(GetLE32(&bytes[block * 512]), GetLE32(&bytes[block * 512 + 4]));
    };
    // dBase IV memos hold an 8-byte block header and no end mark: 1208 bytes take 3 blocks, 108
    // bytes take 1.
    EXPECT_EQ(Add(t, "A", Text(1200)), 1u);  // 3 blocks: 1-3
    EXPECT_EQ(Add(t, "B", Text(100)), 4u);   // 1 block: 4
    EXPECT_EQ(Add(t, "C", Text(100)), 5u);
    EXPECT_EQ(head(), 6u) << "the chain leads to the end of the file";

    // A rewrite that still fits its run returns to the same block; the rest of the run is split
    // off and stays free.
    EXPECT_EQ(Rewrite(t, 1, Text(200, 1)), 1u);
    // Rewriting A frees run 1 (3 blocks, linked on to the old head 6), then takes block 1 of it
    // and leaves the remaining 2 blocks as run 2, still linked to 6.
    EXPECT_EQ(head(), 2u);
    EXPECT_EQ(run(2), std::make_pair(6u, 2u));

    // B grows to 3 blocks: its own run (4) is too small, so is run 2; it goes to the end.
    EXPECT_EQ(Rewrite(t, 2, Text(1100, 2)), 6u);
    // B needs 3 blocks (1108 bytes). Freeing its block 4 puts run 4 (1 block) at the head; run 4
    // and run 2 are too small, and the walk reaches block 6, the end of the file, so B goes there
    // and run 2's link moves to 9.
    EXPECT_EQ(head(), 4u);
    EXPECT_EQ(run(4), std::make_pair(2u, 1u));
    // A 2-block memo skips run 4 (1 block) and takes run 2 exactly.
    EXPECT_EQ(Add(t, "D", Text(600, 3)), 2u);
    // D (608 bytes, 2 blocks) fits run 2 exactly, so run 4, its predecessor on the chain, now
    // links to 9.
    EXPECT_EQ(run(4), std::make_pair(9u, 1u));
    // A 1-block memo takes run 4, the first that fits.
    EXPECT_EQ(Add(t, "E", Text(50, 4)), 4u);
    // E takes run 4 from the head, and the head becomes 9, the end of the file.
    EXPECT_EQ(head(), 9u);

    const std::pair<int, std::string> expected[] = {
        {1, Text(200, 1)}, {2, Text(1100, 2)}, {3, Text(100)}, {4, Text(600, 3)}, {5, Text(50, 4)}};
    for (const auto& [n, text] : expected) {
        t.Go(n);
        EXPECT_EQ(t.GetString("NOTES"), text) << n;
    }
}

TEST_F(MemoClockTest, AMemoOfMoreThan65535BlocksIsRefused) {
    XBO_dBHandler t(MakeTable(kFox), false, true);
    // 65535 × 64 = 4194240 bytes; less the 8-byte block header, 4194232 bytes of contents fill
    // exactly 65535 blocks, and one more byte would need 65536, above kMaxMemoBlocks.
    const size_t largest = 65535 * 64 - 8;  // FoxPro blocks of 64 bytes, 8 of them the header
    EXPECT_EQ(Add(t, "MAX", std::string(largest, 'm')), 8u);
    EXPECT_EQ(t.MemoFile()->Length(8), largest);
    t.BlankRecord();
    EXPECT_EQ(ErrorOf([&] { t.PutString("NOTES", std::string(largest + 1, 'm')); }),
              "Range check error");
    // BlocksFor throws before any block is allocated, so the record keeps block 0.
    EXPECT_EQ(t.MemoBlock(2), 0u) << "nothing was stored";
}

TEST_F(MemoClockTest, CorruptMemoFilesGiveAClearError) {
    struct Case {
        const char* name;
        const Layout& layout;
        std::function<void(std::vector<uint8_t>& memo, std::vector<uint8_t>& table)> edit;
        bool write;  // the error shows when writing (else when reading)
    };
    // The good file holds one memo "HELLO" at the layout's first block; record 1 points to it.
    auto at = [](const Layout& l) { return size_t(l.first_block) * l.block_size; };
    auto set_block = [](std::vector<uint8_t>& table, const char* digits) {
        // Bytes 8-9 of a table header give the header length; record 1 starts there, and its memo
        // field comes after the 1-byte deletion flag and the 10-byte NAME.
        size_t field = GetLE16(&table[8]) + 11;  // record 1, after the flag and NAME
        std::memcpy(&table[field], digits, 10);
    };
    const std::vector<Case> cases = {
        {"dBase III block past the end", kDbase3,
         [&](auto&, auto& t) { set_block(t, "        99"); }, false},
        {"dBase III without an end mark", kDbase3,
         [&](auto& m, auto&) { std::fill(m.begin() + 512 + 5, m.end(), 'x'); }, false},
        {"dBase III next free block inside the header", kDbase3,
         [&](auto& m, auto&) { PutLE32(&m[0], 0); }, true},
        {"dBase IV block without its mark", kDbase4, [&](auto& m, auto&) { m[512] = 0; }, false},
        {"dBase IV length below the header", kDbase4, [&](auto& m, auto&) { PutLE32(&m[516], 7); },
         false},
        {"dBase IV length past the file", kDbase4,
         [&](auto& m, auto&) { PutLE32(&m[516], 0xFFFFFFF0); }, false},
        {"dBase IV block size 0", kDbase4, [&](auto& m, auto&) { PutLE32(&m[20], 0); }, false},
        {"dBase IV block size 4 GB", kDbase4, [&](auto& m, auto&) { PutLE32(&m[20], 0xFFFFFFFF); },
         false},
        {"dBase IV free chain in a cycle", kDbase4,
         [&](auto& m, auto&) {
             // The freed run 1 links to run 2 and the chain then loops between runs 2 and 3; a
             // 3000-byte write needs 6 blocks, none fits, and the walk stops as bad once it has
             // taken as many steps as the file has blocks (4).
             m.resize(4 * 512, 0);
             PutLE32(&m[0], 2);
             PutLE32(&m[2 * 512], 3);  // run 2 -> run 3 -> run 2, one block each
             PutLE32(&m[2 * 512 + 4], 1);
             PutLE32(&m[3 * 512], 2);
             PutLE32(&m[3 * 512 + 4], 1);
         },
         true},
        {"dBase IV free run longer than the file", kDbase4,
         [&](auto& m, auto&) {
             PutLE32(&m[0], 2);
             m.resize(3 * 512, 0);
             PutLE32(&m[2 * 512], 3);
             // A count of 1000 exceeds the one block from run 2 to the end of the 3-block file.
             PutLE32(&m[2 * 512 + 4], 1000);
         },
         true},
        {"FoxPro record type 2", kFox, [&](auto& m, auto&) { m[512 + 3] = 2; }, false},
        {"FoxPro length past the file", kFox, [&](auto& m, auto&) { m[512 + 4] = 0x7F; }, false},
        {"FoxPro block size 0", kFox, [&](auto& m, auto&) { m[6] = m[7] = 0; }, false},
        {"FoxPro file cut inside the block header", kFox, [&](auto& m, auto&) { m.resize(515); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = MakeTable(c.layout);
        {
            XBO_dBHandler t(path, false, true);
            ASSERT_EQ(Add(t, "GOOD", "HELLO"), c.layout.first_block);
        }
        std::string memo_path = MemoPath(path, c.layout);
        auto memo = ReadBytes(memo_path);
        auto table = ReadBytes(path);
        // 13 is the dBase IV block header (8 bytes) plus "HELLO", so every edit above lands inside
        // the file.
        ASSERT_GE(memo.size(), at(c.layout) + 13);
        c.edit(memo, table);
        WriteBytes(memo_path, memo);
        WriteBytes(path, table);
        XBO_dBHandler t(path, false, true);
        t.Go(1);
        std::string error = ErrorOf([&] {
            if (c.write) {
                t.PutString("NOTES", Text(3000));
            } else {
                t.GetString("NOTES");
            }
        });
        EXPECT_EQ(error, fmt::format("Memo record is bad in {}", memo_path));
    }
}

// A write cut short (or an engine that wrote the link before the text) can leave the next free
// block, or the free chain's last link, past the end of an otherwise sound file: writing then
// starts where the file ends, and the memos already there stay readable.
TEST_F(MemoClockTest, ALinkPastTheEndOfTheFileIsTakenAsTheEnd) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        std::string path = MakeTable(layout);
        {
            XBO_dBHandler t(path, false, true);
            Add(t, "A", Text(700));
        }
        std::string memo_path = MemoPath(path, layout);
        auto memo = ReadBytes(memo_path);
        // The file size rounded up to whole blocks: a 700-byte memo leaves a dBase III file of
        // 1536 bytes, so end_block is 3.
        const uint32_t end_block = uint32_t((memo.size() + layout.block_size - 1) / layout.block_size);
        if (layout.flavour == kFlavourFoxPro) {
            // FoxPro stores its header link big-endian; the dBase layouts store it little-endian.
            PutBE32(&memo[0], end_block + 40);
        } else {
            PutLE32(&memo[0], end_block + 40);
        }
        WriteBytes(memo_path, memo);
        XBO_dBHandler t(path, false, true);
        EXPECT_EQ(Add(t, "B", Text(50, 1)), end_block);
        // A 50-byte memo takes one block in every layout (52, 58 or 58 bytes), so C follows B
        // directly.
        EXPECT_EQ(Add(t, "C", Text(50, 2)), end_block + 1);
        for (auto [n, text] : {std::pair{1, Text(700)}, {2, Text(50, 1)}, {3, Text(50, 2)}}) {
            t.Go(n);
            EXPECT_EQ(t.GetString("NOTES"), text);
        }
    }
}

TEST_F(MemoClockTest, ReadsASingleEndMarkAndMemosLongerThan65519Bytes) {
    std::string path = MakeTable(kDbase3);
    {
        XBO_dBHandler t(path, false, true);
        Add(t, "LONG", Text(70000));
        Add(t, "SHORT", "abc");
    }
    std::string memo_path = MemoPath(path, kDbase3);
    auto memo = ReadBytes(memo_path);
    // 70000 bytes and the two end marks are 70002 bytes, 137 blocks from block 1 (1 to 137), so
    // SHORT starts at block 138.
    size_t short_at = 512 * 138;  // 70002 bytes take 137 blocks from block 1
    ASSERT_EQ(std::string(memo.begin() + short_at, memo.begin() + short_at + 5), "abc\x1A\x1A");
    // Replaces the second end-mark byte; the length scan stops at the first 0x1A, so "abc" still
    // reads back.
    memo[short_at + 4] = 'z';  // some writers end a memo with a single end mark
    WriteBytes(memo_path, memo);
    XBO_dBHandler t(path, false, false);
    t.Go(1);
    EXPECT_EQ(t.GetString("NOTES").size(), 70000u);
    t.Go(2);
    EXPECT_EQ(t.GetString("NOTES"), "abc");
    uint8_t buffer[8] = {};
    uint32_t count = 2;
    t.MemoFile()->Read(t.MemoBlock(2), buffer, count);
    EXPECT_EQ(count, 2u);
    // buffer was zeroed, so the two bytes read are followed by a terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), "ab");
    count = 5;
    t.MemoFile()->Read(0, buffer, count);
    EXPECT_EQ(count, 0u) << "block 0 is an empty memo";
}

TEST_F(MemoClockTest, MemoFileIsFoundInAnotherCaseAndAMissingOneIsNamed) {
    std::string path = MakeTable(kDbase3, "Case.dbf");
    {
        XBO_dBHandler t(path, false, true);
        Add(t, "X", "found");
    }
    // The table's extension is lower case, so the name built for the memo file is "Case.dbt";
    // after the rename only a file in another letter case exists.
    std::filesystem::rename(dir_.File("Case.dbt"), dir_.File("cASE.DBT"));
    {
        XBO_dBHandler t(path, false, false);
        t.Go(1);
        EXPECT_EQ(t.GetString("NOTES"), "found");
    }
    std::filesystem::remove(dir_.File("cASE.DBT"));
    XBO_dBHandler t(path, false, false);
    t.Go(1);
    EXPECT_EQ(ErrorOf([&] { t.GetString("NOTES"); }),
              fmt::format("File {} could not be found", dir_.File("Case.dbt")));
}

// Version 0x30 tables: the memo file is used when it is there, whatever the memo flag says.
TEST_F(MemoClockTest, VisualFoxTableWithoutMemoFlag) {
    std::string path = MakeTable(kFox, "V.DBF");
    {
        XBO_dBHandler t(path, false, true);
        Add(t, "X", "kept");
    }
    // Make it a 0x30 table with the flag clear: the 263-byte area and a 4-byte binary block.
    auto bytes = ReadBytes(path);
    uint16_t header = GetLE16(&bytes[8]);
    size_t field = header + 11;
    // The memo field follows the deletion flag and NAME and holds the block number as ten ASCII
    // digits.
    uint32_t block = std::stoul(std::string(bytes.begin() + field, bytes.begin() + field + 10));
    std::vector<uint8_t> record(bytes.begin() + header, bytes.begin() + header + 21);
    record.erase(record.begin() + 11, record.begin() + 21);
    // The 21-byte record (flag, NAME, NOTES) loses its ten digits and gets a 4-byte binary block
    // number instead, for 15 bytes in all.
    record.resize(15);
    PutLE32(&record[11], block);
    bytes.resize(header);
    // The 263-byte area goes after the old header, so the header length in bytes 8-9 grows by 263.
    bytes.insert(bytes.end(), 263, 0);
    bytes.insert(bytes.end(), record.begin(), record.end());
    bytes[0] = 0x30;
    // Byte 28 holds the table flags; clearing it removes the memo flag that OpenMemoFor tests.
    bytes[28] = 0;
    // The second field descriptor starts at byte 64 (32-byte header, then 32 bytes per
    // descriptor); its byte 16 is the field length, set to the 4 of a binary block.
    bytes[32 * 2 + 16] = 4;
    PutLE16(&bytes[8], static_cast<uint16_t>(header + 263));
    PutLE16(&bytes[10], 15);
    WriteBytes(path, bytes);
    {
        XBO_dBHandler t(path, false, true);
        t.Go(1);
        EXPECT_EQ(t.GetString("NOTES"), "kept");
    }
    std::filesystem::remove(dir_.File("V.FPT"));
    XBO_dBHandler t(path, false, true);
    t.Go(1);
    // With the flag clear and no .fpt file, OpenMemoFor gives no memo file, so reads are empty and
    // a write reports the file as missing.
    EXPECT_EQ(t.GetString("NOTES"), "") << "no memo file: the field is empty";
    EXPECT_EQ(ErrorOf([&] { t.PutString("NOTES", "lost?"); }),
              fmt::format("File {} could not be found", dir_.File("V.FPT")));
}

TEST_F(MemoClockTest, EmptyingLeavesTheHeaderAndStartsAfterIt) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        std::string path = MakeTable(layout);
        XBO_dBHandler t(path, false, true);
        Add(t, "A", Text(3000));
        Add(t, "B", Text(3000));
        t.MemoFile()->Empty();
        // Both block sizes divide 512: HeaderBlocks × block size is 1 × 512 or 8 × 64, and the
        // file is cut there.
        EXPECT_EQ(std::filesystem::file_size(MemoPath(path, layout)), 512u);
        EXPECT_EQ(Add(t, "C", "again"), layout.first_block);
        EXPECT_EQ(t.GetString("NOTES"), "again");
    }
    XBO_dBHandler shared(MakeTable(kDbase3, "S.DBF"), true, true);
    Add(shared, "A", "x");
    // Empty requires full access, which a handle opened shared does not have.
    EXPECT_EQ(ErrorOf([&] { shared.MemoFile()->Empty(); }),
              fmt::format("Zap requires full access to file {}", dir_.File("S.DBT")));
}

TEST_F(MemoClockTest, RenameTakesTheMemoFileAndWritesTheNewName) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        std::string path = MakeTable(layout, "OLD.DBF");
        XBO_dBHandler t(path, false, true);
        Add(t, "A", "moved");
        t.RenameTable(dir_.File("RENAMEDTABLE"));
        std::string memo = dir_.File(std::string("RENAMEDTABLE") + layout.memo_extension);
        ASSERT_TRUE(std::filesystem::exists(memo));
        auto header = ReadBytes(memo);
        if (layout.flavour != kFlavourFoxPro) {
            // Only the first 8 characters of the new name fit the dBase header's name bytes 8-15.
            EXPECT_EQ(std::string(header.begin() + 8, header.begin() + 16), "RENAMEDT");
        }
        t.Go(1);
        EXPECT_EQ(t.GetString("NOTES"), "moved");
        // "moved" takes one block in every layout, so the next memo goes right after it.
        EXPECT_EQ(Add(t, "B", "after"), layout.first_block + 1);
    }
}

// Another handle holds the memo lock of the protocol: the write retries every 50 ms, 100 times,
// then fails. Locks of the other protocols' ranges are no obstacle.
TEST_F(MemoClockTest, MemoLockRetriesThenFailsWithTheProtocolsRange) {
    const TxbLokProtocol protocols[] = {TxbLokProtocol::Default, TxbLokProtocol::DB4Lock,
                                        TxbLokProtocol::ClipLock, TxbLokProtocol::FoxLock};
    std::string path = MakeTable(kDbase3);
    std::string memo_path = MemoPath(path, kDbase3);
    for (TxbLokProtocol p : protocols) {
        XBO_dBHandler t(path, true, true);
        t.SetLockProtocol(p);
        platform::OpenError error;
        auto other = platform::Files().Open(memo_path, true, platform::ShareMode::kShared, &error);
        ASSERT_TRUE(other);
        MemoLockRange range = MemoLockFor(p);
        for (TxbLokProtocol q : protocols) {
            MemoLockRange other_range = MemoLockFor(q);
            // Protocols whose range starts at the same offset as this one's are skipped, since
            // locking them would block this handle too.
            if (other_range.offset == range.offset) continue;
            ASSERT_TRUE(other->TryLock(other_range.offset, other_range.length));
        }
        t.BlankRecord();
        // With every other protocol's range locked, the write still gets its lock on the first
        // attempt.
        EXPECT_TRUE(t.PutString("NOTES", "free"));
        ASSERT_TRUE(other->TryLock(range.offset, range.length));
        clock_.slept_ms = 0;
        EXPECT_EQ(ErrorOf([&] { t.PutString("NOTES", "blocked"); }),
                  fmt::format("Can not Lock file {}", memo_path));
        // 100 attempts have 99 waits between them: 99 × 50 = 4950 ms on the fixed clock.
        EXPECT_EQ(clock_.slept_ms, 99 * 50);
    }
}

// Two processes append records with memos to one shared table at once; every memo comes back
// whole and belongs to its own record.
TEST_F(MemoTest, TwoProcessesWriteMemosToOneSharedTable) {
    constexpr int kPerProcess = 150;
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        std::string path = MakeTable(layout);
        auto content = [](int process, int i) {
            // Lengths run from 1 to 1500 bytes, so every memo takes a block and sizes vary across
            // one to several blocks.
            return Text(size_t(1 + (i * 379 + process * 997) % 1500), process * 1000 + i);
        };
        pid_t children[2];
        for (int process = 0; process < 2; ++process) {
            children[process] = fork();
            ASSERT_GE(children[process], 0);
            if (children[process] == 0) {
                int code = 0;
                try {
                    // Each child opens the table shared and writable, so its memo writes take the
                    // memo lock against the other child.
                    XBO_dBHandler t(path, true, true);
                    for (int i = 0; i < kPerProcess; ++i) {
                        Add(t, fmt::format("P{}-{}", process, i), content(process, i));
                        // Rewrite an earlier memo of this process, so that space is reused.
                        if (i % 5 == 4) {
                            // After Append, RecNo is the record just added; its memo is rewritten
                            // one byte longer.
                            int32_t n = t.RecNo();
                            t.Go(n);
                            t.PutString("NOTES", content(process, i) + "+");
                            t.PutRecord(n);
                        }
                    }
                } catch (const std::exception& e) {
                    fprintf(stderr, "child %d: %s\n", process, e.what());
                    code = 1;
                }
                // _exit leaves without atexit handlers or stdio flushing, and the fixture's
                // destructors never run in the child.
                _exit(code);
            }
        }
        for (pid_t child : children) {
            int status = 0;
            waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        XBO_dBHandler t(path, false, false);
        ASSERT_EQ(t.RecordCount(), 2 * kPerProcess);
        std::set<uint32_t> blocks;
        for (int32_t n = 1; n <= t.RecordCount(); ++n) {
            t.Go(n);
            int process = 0;
            int i = 0;
            ASSERT_EQ(sscanf(t.GetString("NAME").c_str(), "P%d-%d", &process, &i), 2);
            std::string expected = content(process, i) + (i % 5 == 4 ? "+" : "");
            EXPECT_EQ(t.GetString("NOTES"), expected) << t.GetString("NAME");
            // Two records pointing at one block would mean the two processes allocated the same
            // room.
            EXPECT_TRUE(blocks.insert(t.MemoBlock(2)).second) << "two records share a block";
        }
    }
}

}  // namespace
}  // namespace kestrel
