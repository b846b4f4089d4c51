/*
 * Tests TxbTableCipher directly and through XBO_dBHandler on real tables. The direct test checks
 * in-place round trips and that the output depends on position, file area, key and every input
 * byte. The table tests run in the dBase III, dBase IV and FoxPro layouts. They set a password on
 * a table with memos, change it, then remove it. They also check that the header's key-check bytes
 * tell a wrong password apart from a damaged descriptor area.
 */
#include "xbase/cipher.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "xbase/db_handler.h"
#include "xbase/dbf_build.h"
#include "xbase/kestrel_errors.h"
#include "xbase/testing_util.h"

namespace kestrel {
namespace {

using Area = TxbTableCipher::Area;

// Byte search used to show that plain text no longer appears in a file.
bool Contains(const std::vector<uint8_t>& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

TEST(TxbTableCipher, RoundTripsInPlaceAndDependsOnPositionAndKey) {
    // The two passwords differ only in letter case, so d must still differ from a.
    TxbTableCipher cipher("segredo");
    TxbTableCipher other("Segredo");
    // 0 changes nothing, and 1 has an empty left half (1 / 2 = 0), so only the right half is
    // XORed. 31 is the worked example size, and 70000 is a large buffer.
    for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(31), size_t(70000)}) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> plain(n);
        // A repeating non-zero pattern, so the plain text is neither all zeros nor unique per
        // byte.
        for (size_t i = 0; i < n; ++i) plain[i] = static_cast<uint8_t>(i % 7);
        auto a = plain;
        cipher.Encipher(a.data(), n, Area::kTableFile, 129);
        auto b = plain;
        cipher.Encipher(b.data(), n, Area::kTableFile, 160);
        auto c = plain;
        cipher.Encipher(c.data(), n, Area::kMemoFile, 129);
        auto d = plain;
        other.Encipher(d.data(), n, Area::kTableFile, 129);
        // An empty buffer stays equal to itself, so the inequality checks are skipped.
        if (n > 0) {
            EXPECT_NE(a, plain);
            EXPECT_NE(a, b) << "another position";
            EXPECT_NE(a, c) << "the memo file";
            EXPECT_NE(a, d) << "another password";
        }
        if (n >= 31) {
            // A wide block: one changed byte at the start changes the end too.
            auto e = plain;
            // Byte 0 lies in the left half, so flipping it changes round 0's nonce and with it the
            // whole right half, including its last 8 bytes.
            e[0] ^= 1;
            cipher.Encipher(e.data(), n, Area::kTableFile, 129);
            EXPECT_FALSE(std::equal(e.end() - 8, e.end(), a.end() - 8));
        }
        cipher.Decipher(a.data(), n, Area::kTableFile, 129);
        EXPECT_EQ(a, plain);
    }
}

class EncipheredTableTest : public ::testing::TestWithParam<int> {
  protected:
    testing::TempDir dir_;
};

// A table with memos gets a password: neither of its files shows its text any more, equal records
// differ, and it opens with the right password only. Then another password, then none.
TEST_P(EncipheredTableTest, SetPasswordReKeysRecordsAndMemos) {
    const int flavour = GetParam();
    std::string path = dir_.File("SECRET.DBF");
    CreateTable(path, "", flavour, {"NAME;C;12;0", "NOTES;M;10;0"});
    // 700 equal bytes, so any run of 16 of them left plain in the memo file would be found.
    const std::string memo_text(700, 'q');
    {
        XBO_dBHandler t(path, false, true);
        auto add = [&](const std::string& memo) {
            t.BlankRecord();
            t.PutString("NAME", "PLAINTEXTROW");
            t.PutString("NOTES", memo);
            t.Append();
        };
        add(memo_text);
        add(memo_text);
        // SetPassword re-keys the open table; the current record and its memo must stay readable.
        t.Go(2);
        t.SetPassword("segredo");
        EXPECT_EQ(t.RecNo(), 2);
        EXPECT_EQ(t.GetString("NOTES"), memo_text);
        // Appended after the password is set, carrying an end-mark byte inside the text.
        add(memo_text + "\x1A tail");  // enciphered, even a dBase III memo keeps its end-mark byte
    }
    std::string memo_path;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
        // The memo file is the only file in the directory without the .DBF extension.
        if (entry.path().extension() != ".DBF") memo_path = entry.path().string();
    }
    auto table_bytes = testing::ReadBytes(path);
    auto memo_bytes = testing::ReadBytes(memo_path);
    // Header byte 15 is set to 1 once the table is enciphered.
    EXPECT_EQ(table_bytes[15], 1);
    EXPECT_FALSE(Contains(table_bytes, "PLAINTEXTROW"));
    EXPECT_FALSE(Contains(table_bytes, "NAME")) << "the descriptors are enciphered too";
    EXPECT_FALSE(Contains(memo_bytes, std::string(16, 'q')));
    {
        XBO_dBHandler t(path, false, false, "segredo");
        size_t header = t.HeaderLength();
        size_t length = t.RecordLength();
        // Compares the enciphered images of records 1 and 2, which hold the same NAME.
        EXPECT_FALSE(std::equal(table_bytes.begin() + header, table_bytes.begin() + header + length,
                                table_bytes.begin() + header + length))
            << "equal records encipher differently";
        t.Go(3);
        EXPECT_EQ(t.GetString("NAME"), "PLAINTEXTROW");
        EXPECT_EQ(t.GetString("NOTES"), memo_text + "\x1A tail");
    }
    // The message of the EKestrelEncryption raised when opening with this password.
    auto error_of = [&](const std::string& password) {
        return testing::ErrorOf<EKestrelEncryption>(
            [&] { XBO_dBHandler t(path, false, false, password); });
    };
    EXPECT_EQ(error_of("errada"), fmt::format("Invalid Password for encrypted file {}", path));
    EXPECT_EQ(error_of(""), fmt::format("No Password for encrypted file {}", path));

    {
        XBO_dBHandler t(path, false, true, "segredo");
        // Re-keys to "outra"; the old password is refused from then on.
        t.SetPassword("outra");
    }
    EXPECT_EQ(error_of("segredo"), fmt::format("Invalid Password for encrypted file {}", path));
    {
        XBO_dBHandler t(path, false, true, "outra");
        t.Go(1);
        t.PutString("NOTES", "rewritten under the new key");
        // Rewritten under the new key, then SetPassword("") deciphers everything back to plain.
        t.PutRecord(1);
        t.SetPassword("");
    }
    {
        XBO_dBHandler t(path, false, false);
        t.Go(1);
        EXPECT_EQ(t.GetString("NOTES"), "rewritten under the new key");
        t.Go(3);
        // A plain dBase III memo ends at its first end-mark byte; enciphered ones carry their
        // length.
        EXPECT_EQ(t.GetString("NOTES"),
                  flavour == kFlavourDbase3 ? memo_text : memo_text + "\x1A tail");
    }
    EXPECT_TRUE(Contains(testing::ReadBytes(path), "PLAINTEXTROW"));
    // A password given for a plain table is refused too.
    EXPECT_EQ(error_of("outra"),
              fmt::format("A Password is included for unencrypted file {}", path));
}

// The header's key check refuses a wrong password before anything is deciphered; with the key
// confirmed, a damaged descriptor area is damage ("Table Header ... is invalid"), not a wrong
// password. A table without a key check (enciphered before it existed) still opens, judged by its
// field lengths, and gets the check at its next header write.
TEST(EncipheredTableKeyCheck, TellsAWrongPasswordFromADamagedHeader) {
    testing::TempDir dir;
    const std::string path = dir.File("K.DBF");
    // Created enciphered from the start, so its header holds a key check.
    CreateTable(path, "segredo", kFlavourDbase3, {"NAME;C;10;0", "QTD;N;4;0"});
    const auto good = testing::ReadBytes(path);
    // The eight header bytes holding the key check; at least one is non-zero, since zeroing all of
    // them is how the test makes a table without a check.
    const size_t check_offsets[] = {12, 13, 14, 24, 25, 26, 27, 30};
    EXPECT_TRUE(std::any_of(std::begin(check_offsets), std::end(check_offsets),
                            [&](size_t at) { return good[at] != 0; }));
    EXPECT_EQ(good[29], 0) << "byte 29 stays the code-page mark";
    auto open_error = [&](const std::string& password) {
        // Returns the thrown message, or an empty string when opening succeeds, as the
        // right-password case expects.
        return testing::ErrorOf([&] { XBO_dBHandler t(path, false, true, password); });
    };
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> edit;
        std::string password;
        std::string error;
    };
    const std::string invalid_password =
        fmt::format("Invalid Password for encrypted file {}", path);
    const std::vector<Case> cases = {
        {"right password", [](auto&) {}, "segredo", ""},
        {"wrong password", [](auto&) {}, "errado", invalid_password},
        {"damaged key check", [](auto& b) { b[25] ^= 1; }, "segredo", invalid_password},
        {"damaged descriptor", [](auto& b) { b[32 + 16] ^= 0x40; }, "segredo",
         fmt::format("Table Header for {} is invalid: ", path)},
        {"no key check, right password",
         [&](auto& b) {
             for (size_t at : check_offsets) b[at] = 0;
         },
         "segredo", ""},
        {"no key check, wrong password",
         [&](auto& b) {
             for (size_t at : check_offsets) b[at] = 0;
         },
         "errado", invalid_password},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = good;
        c.edit(bytes);
        testing::WriteBytes(path, bytes);
        std::string got = open_error(c.password);
        // What the damage reads as depends on the cipher's bytes; that it is damage does not.
        if (c.error.ends_with(": ")) got = got.substr(0, c.error.size());
        EXPECT_EQ(got, c.error);
    }
    auto bytes = good;
    // Appending rewrites the header, so the missing check is written back; the same key gives the
    // same check, so byte 25 matches the original.
    for (size_t at : check_offsets) bytes[at] = 0;
    testing::WriteBytes(path, bytes);
    {
        XBO_dBHandler t(path, false, true, "segredo");
        t.BlankRecord();
        t.Append();
    }
    EXPECT_EQ(open_error("errado"), invalid_password);
    EXPECT_EQ(testing::ReadBytes(path)[25], good[25]);
}

INSTANTIATE_TEST_SUITE_P(Layouts, EncipheredTableTest,
                         ::testing::Values(kFlavourDbase3, kFlavourDbase4, kFlavourFoxPro),
                         [](const auto& info) {
                             return std::string(info.param == kFlavourDbase3   ? "Dbase3"
                                                : info.param == kFlavourDbase4 ? "Dbase4"
                                                                               : "FoxPro");
                         });

}  // namespace
}  // namespace kestrel
