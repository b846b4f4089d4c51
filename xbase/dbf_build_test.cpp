/*
 * Tests CreateTable and ParseFieldDefinition by reading the written bytes back and checking header
 * fields, descriptors, record lengths and memo files, then opening some results with XBO_dBaseDBF
 * to show they are readable. Each test writes into its own testing::TempDir. The invalid-list and
 * out-of-range tests also check that no file is left behind.
 */
#include "xbase/dbf_build.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "xbase/dbase_dbf.h"
#include "xbase/kestrel_errors.h"
#include "xbase/testing_util.h"

namespace kestrel {
namespace {

using testing::ReadBytes;

TEST(CreateTable, CountTableIsHeaderDescriptorsTerminatorAndEndMark) {
    testing::TempDir dir;
    testing::FixedClock clock;
    ASSERT_TRUE(
        CreateTable(dir.File("CONTAGEM.DBF"), "", kFlavourFoxPro, testing::kCountTableFields));
    auto bytes = ReadBytes(dir.File("CONTAGEM.DBF"));
    // 129 is 32 header bytes plus 3 descriptors of 32 plus the terminator, stored as the header
    // length at byte 8. The end-of-file byte brings the file to 130, since the table has no
    // records.
    ASSERT_EQ(bytes.size(), 130u);
    // The version is 0x03 even for the FoxPro flavour, because the list has no memo field. Bytes
    // 1-3 hold the fixed clock's date.
    EXPECT_EQ(bytes[0], 0x03);
    EXPECT_EQ(bytes[1], 26);
    EXPECT_EQ(bytes[2], 1);
    EXPECT_EQ(bytes[3], 5);
    EXPECT_EQ(GetLE32(&bytes[4]), 0u);
    EXPECT_EQ(GetLE16(&bytes[8]), 129);
    // Record length 31 is the deletion flag plus the three field lengths. The third descriptor, at
    // offset 96, is an N field of 6.
    EXPECT_EQ(GetLE16(&bytes[10]), 31);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[32]), 7), std::string("CODIGO\0", 7));
    EXPECT_EQ(bytes[32 + 11], 'C');
    EXPECT_EQ(bytes[32 + 16], 20);
    EXPECT_EQ(bytes[96 + 11], 'N');
    EXPECT_EQ(bytes[96 + 16], 6);
    EXPECT_EQ(bytes[128], 0x0D);
    EXPECT_EQ(bytes[129], 0x1A);
    // Bytes 12-31 stay zero here because no password and no language driver were given.
    for (size_t i = 12; i < 32; ++i) EXPECT_EQ(bytes[i], 0) << "header byte " << i;

    XBO_dBaseDBF table(dir.File("contagem"), true, false);
    EXPECT_EQ(table.RecordCount(), 0);
    EXPECT_FALSE(table.HasMemo());
}

TEST(CreateTable, AdjustsLengthsByType) {
    testing::TempDir dir;
    ASSERT_TRUE(CreateTable(dir.File("T"), "", 0,
                            {"CODIGO;C;20;0", "DESCRICAO;C;40;0", "NOME;C;300;0", "DATA;D;10;2",
                             "OK;L;5;5", "NUMERO_MUITO_LONGO;n;12;3"}));
    auto bytes = ReadBytes(dir.File("T.DBF"));
    // desc(i) points at descriptor i counted from 1, because the header fills the first 32 bytes.
    auto desc = [&](int i) { return &bytes[32 * i]; };
    // 6 descriptors plus 33 bytes for the header and the terminator give 225.
    EXPECT_EQ(GetLE16(&bytes[8]), 32 * 6 + 33);
    // D becomes 8 and L becomes 1 whatever length was given, so the record is 382 long.
    EXPECT_EQ(GetLE16(&bytes[10]), 1 + 20 + 40 + 300 + 8 + 1 + 12);
    EXPECT_EQ(desc(3)[16], 44);  // 300 = 44 + 256 * 1
    EXPECT_EQ(desc(3)[17], 1);
    EXPECT_EQ(desc(4)[16], 8);
    EXPECT_EQ(desc(4)[17], 0);
    EXPECT_EQ(desc(5)[16], 1);
    // The 18-character name is cut to 10 characters and padded with NUL. The lower-case type n is
    // stored as N, with its 3 decimals in byte 17.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(desc(6)), 11), std::string("NUMERO_MUI\0", 11));
    EXPECT_EQ(desc(6)[11], 'N');
    EXPECT_EQ(desc(6)[17], 3);

    XBO_dBaseDBF table(dir.File("T.DBF"), false, false);
    // Reading back joins both length bytes of the C field. The fourth field starts after the
    // 300-byte one, at 361.
    EXPECT_EQ(table.Fields()[2].length, 300u);
    EXPECT_EQ(table.Fields()[3].offset, 1u + 20 + 40 + 300);
}

TEST(CreateTable, ProductTableHeaderAndRecordLength) {
    testing::TempDir dir;
    // Code 3 is FoxPro. 97 is 32 + 2 × 32 + 1, and 61 is 1 + 20 + 40.
    ASSERT_TRUE(
        CreateTable(dir.File("PRODUTOS.DBF"), "", 3, {"CODIGO;C;20;0", "DESCRICAO;C;40;0"}));
    auto bytes = ReadBytes(dir.File("PRODUTOS.DBF"));
    EXPECT_EQ(GetLE16(&bytes[8]), 97);
    EXPECT_EQ(GetLE16(&bytes[10]), 61);
}

TEST(CreateTable, InvalidListsWriteNothing) {
    // Each case breaks one rule: an empty list, too few parts, a two-letter type, a bare name, a
    // non-numeric length, non-numeric decimals, names equal ignoring case, and names equal once
    // cut to 10 characters.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"CODIGO;C;20"},
        {"CODIGO;CH;20;0"},
        {"CODIGO"},
        {"CODIGO;C;vinte;0"},
        {"CODIGO;C;20;x"},
        {"codigo;C;20;0", "CODIGO;C;10;0"},
        {"NOME_LONGO_A;C;5;0", "NOME_LONGO_B;C;5;0"},  // equal once cut to 10 characters
    };
    testing::TempDir dir;
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string name = dir.File(fmt::format("X{}.DBF", i));
        EXPECT_EQ(testing::ErrorOf([&] { CreateTable(name, "", 3, cases[i]); }),
                  "Field list is invalid")
            << "case " << i;
        // The list is validated before the file is created, so no file exists afterwards.
        EXPECT_FALSE(std::filesystem::exists(name)) << "case " << i;
    }
}

TEST(CreateTable, ParsesEntriesWithTrailingSeparatorsAndDecimalsOfThreeCharacters) {
    TxbFieldDefinition definition;
    // Empty parts and blanks after the fourth part are accepted.
    ASSERT_TRUE(ParseFieldDefinition("PRECO;N;10;2;;  ", definition));
    EXPECT_EQ(definition.name, "PRECO");
    EXPECT_EQ(definition.type, 'N');
    EXPECT_EQ(definition.length, 10);
    EXPECT_EQ(definition.decimals, 2);
    ASSERT_TRUE(ParseFieldDefinition("X;N;10;0123", definition));  // only three characters are read
    EXPECT_EQ(definition.decimals, 12);
    // Trailing letters in the decimal part make the entry fail, unlike trailing separators.
    EXPECT_FALSE(ParseFieldDefinition("X;N;10;2xyz", definition));
}

TEST(CreateTable, OutOfRangeLengthThrowsAndWritesNothing) {
    testing::TempDir dir;
    // 300 does not fit the N length byte, and 70000 is over the 65535 limit of a C field. Both
    // throw, and no file remains.
    EXPECT_THROW(CreateTable(dir.File("R.DBF"), "", 3, {"VALOR;N;300;0"}), EKestrelError);
    EXPECT_THROW(CreateTable(dir.File("R.DBF"), "", 3, {"TEXTO;C;70000;0"}), EKestrelError);
    EXPECT_FALSE(std::filesystem::exists(dir.File("R.DBF")));
}

TEST(CreateTable, ReplacesAnExistingTable) {
    testing::TempDir dir;
    // A 1000-byte file of the same name is replaced, not kept or appended to: the result is the
    // 130-byte count table alone.
    testing::WriteBytes(dir.File("C.DBF"), std::vector<uint8_t>(1000, 'x'));
    ASSERT_TRUE(CreateTable(dir.File("C.DBF"), "", 3, testing::kCountTableFields));
    EXPECT_EQ(ReadBytes(dir.File("C.DBF")).size(), 130u);
}

TEST(CreateTable, MemoFieldChoosesVersionAndWritesEmptyMemoFile) {
    struct Case {
        int flavour;
        uint8_t version;
        const char* memo_name;
        size_t memo_size;
    };
    // For each flavour code, the expected version byte of a table with memo, and the memo file's
    // extension and size.
    const Case cases[] = {{1, 0x83, "M.DBT", 513}, {2, 0x8B, "M.DBT", 24}, {3, 0xF5, "M.FPT", 512}};
    for (const Case& c : cases) {
        testing::TempDir dir;
        ASSERT_TRUE(CreateTable(dir.File("m"), "", c.flavour, {"NOTA;M;4;0", "NOME;C;10;0"}));
        auto table = ReadBytes(dir.File("m.DBF"));
        EXPECT_EQ(table[0], c.version) << c.flavour;
        EXPECT_EQ(table[32 + 16], 10) << "memo fields are 10 long";
        // The memo file takes the table's lower-case base name m, so the first letter of the
        // expected name is replaced.
        auto memo = ReadBytes(dir.File(std::string(c.memo_name).replace(0, 1, "m")));
        ASSERT_EQ(memo.size(), c.memo_size) << c.flavour;
        if (c.flavour == 3) {
            // In the FoxPro memo, bytes 0-3 hold the next free block.
            EXPECT_EQ(memo[3], 8);  // next free block, big-endian
            EXPECT_EQ(memo[7], 64);
        } else {
            // In the dBase III and IV memos, byte 0 is 1 and bytes 8-9 hold M and a NUL.
            EXPECT_EQ(memo[0], 1);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(&memo[8]), 2), std::string("M\0", 2));
        }
        if (c.flavour == 1) {
            // In dBase III, the end-of-file mark follows a 512-byte block, which gives 513 bytes.
            EXPECT_EQ(memo[512], 0x1A);
        }
        if (c.flavour == 2) {
            EXPECT_EQ(memo[18], 2);
            EXPECT_EQ(memo[19], 1);
            EXPECT_EQ(GetLE16(&memo[20]), 512);
        }
        // Opening the table finds its memo file in every flavour.
        XBO_dBaseDBF opened(dir.File("m.DBF"), false, false);
        EXPECT_TRUE(opened.HasMemo());
    }
}

}  // namespace
}  // namespace kestrel
