/*
 * Runs the kestrel command line end to end. Most tests call subcommands through Kestrel, which
 * gives back the status, standard output and standard error, and check the text, CSV and JSON
 * printed. The tables come from create and append, or from bytes patched or written directly to
 * get variants that create does not make. Some results are then read back as raw record bytes
 * through XBO_dBHandler. The CSV reader and writer are tested on their own first, and each test
 * works in its own TempDir with no shared state.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "tools/kestrel/commands.h"
#include "tools/kestrel/csv.h"
#include "tools/kestrel/tool_test_util.h"
#include "tools/kestrel/value_text.h"
#include "xbase/dbf_build.h"
#include "xbase/dbf_format.h"
#include "xbase/kestrel_errors.h"
#include "xbase/testing_util.h"
#include "xbase/text_codec.h"

namespace kestrel::cli {
namespace {

TEST(Csv, ReadsQuotesDoubledQuotesAndLineBreaks) {
    // One input covers a quoted comma, doubled quotes, a CRLF line end, a line break inside quotes
    // and a line holding only a comma, which gives two empty fields.
    std::istringstream in("a,\"b,c\",\"say \"\"hi\"\"\"\r\n\"two\nlines\",x\n,\n");
    CsvReader reader(in);
    std::vector<std::string> f;
    ASSERT_TRUE(reader.Next(f));
    EXPECT_EQ(f, (std::vector<std::string>{"a", "b,c", "say \"hi\""}));
    ASSERT_TRUE(reader.Next(f));
    EXPECT_EQ(f, (std::vector<std::string>{"two\nlines", "x"}));
    ASSERT_TRUE(reader.Next(f));
    EXPECT_EQ(reader.Line(), 4);
    EXPECT_EQ(f, (std::vector<std::string>{"", ""}));
    EXPECT_FALSE(reader.Next(f));
    std::string out;
    for (const char* v : {"plain", "a,b", "q\"q", "l\nl"}) {
        // Only values holding a comma, a quote or a line break are quoted, with inner quotes
        // doubled; plain text is written bare.
        AppendCsvField(out, v);
        out += '|';
    }
    EXPECT_EQ(out, "plain|\"a,b\"|\"q\"\"q\"|\"l\nl\"|");
    std::istringstream open_quote("\"never closed\n");
    CsvReader bad(open_quote);
    // A quote that is never closed makes Next throw instead of returning part of a record.
    EXPECT_THROW(bad.Next(f), std::runtime_error);
}

TEST(KestrelTool, CreateAppendInfoAndDumpAgree) {
    testing::TempDir dir;
    std::string file = dir.File("t.dbf");
    ASSERT_EQ(Kestrel({"create", "--flavour", "foxpro", file, "CODIGO;C;20;0", "QTD;N;8;2",
                       "DATA;D;8;0", "OK;L;1;0"})
                  .status,
              0);
    // The trailing empty line adds no record, so info reports 2. The second line's empty fields
    // are stored blank.
    ToolRun append =
        Kestrel({"append", file}, "A1,1.5,20260105,T\n\"p\xC3\xA3o, \"\"x\"\"\",,,\n\n");
    ASSERT_EQ(append.status, 0) << append.err;

    ToolRun info = Kestrel({"info", file});
    EXPECT_NE(info.out.find("Version:       0x03 (dBase III)"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Code page:     CP1252 (the default)"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Records:       2"), std::string::npos);
    // The field row follows the widths of the info listing: name padded to 10, type, length in 6,
    // decimals in 3.
    EXPECT_NE(info.out.find("QTD         N       8    2"), std::string::npos) << info.out;

    ToolRun csv = Kestrel({"dump", "--csv", file});
    EXPECT_EQ(csv.out,
              "deleted,CODIGO,QTD,DATA,OK\n,A1,1.50,2026-01-05,T\n,\"p\xC3\xA3o, \"\"x\"\"\",,,\n");

    auto json = nlohmann::json::parse(Kestrel({"dump", "--json", file}).out);
    EXPECT_EQ(json["version"], 3);
    EXPECT_EQ(json["fields"][1]["name"], "QTD");
    EXPECT_EQ(json["fields"][1]["decimals"], 2);
    EXPECT_EQ(json["records"][1]["recno"], 2);
    EXPECT_EQ(json["records"][1]["deleted"], false);
    EXPECT_EQ(json["records"][1]["values"]["CODIGO"], "p\xC3\xA3o, \"x\"");
    EXPECT_EQ(json["records"][0]["values"]["DATA"], "2026-01-05");
    EXPECT_EQ(json["records"][0]["values"]["QTD"], 1.5);
    EXPECT_EQ(json["records"][0]["values"]["OK"], true);
    // A blank number and a blank logical come out as JSON null, not as 0 or false.
    EXPECT_TRUE(json["records"][1]["values"]["QTD"].is_null()) << "a blank number is null";
    EXPECT_TRUE(json["records"][1]["values"]["OK"].is_null()) << "a blank logical is null";

    {
        XBO_dBHandler t(file, false, true);
        t.Go(1);
        t.DeleteRecord();
    }
    // The CSV header "deleted,CODIGO,QTD,DATA,OK\n" is 27 characters, so this substring starts
    // record 1's row, whose deleted column now holds *.
    EXPECT_EQ(Kestrel({"dump", "--csv", file}).out.substr(27, 4), "*,A1");
    ToolRun text = Kestrel({"dump", file});
    // The plain dump puts the record number right-aligned in 8 columns, then the deleted mark.
    EXPECT_NE(text.out.find("       1 * A1"), std::string::npos) << text.out;
}

TEST(KestrelTool, DumpShowsMemoText) {
    // Each flavour keeps its memos in its own way, yet the dump must come out the same for all
    // three.
    for (const char* flavour : {"dbase3", "dbase4", "foxpro"}) {
        SCOPED_TRACE(flavour);
        testing::TempDir dir;
        std::string file = dir.File("m.dbf");
        ASSERT_EQ(
            Kestrel({"create", "--flavour", flavour, file, "CODIGO;C;4;0", "OBS;M;10;0"}).status,
            0);
        ToolRun append = Kestrel({"append", file}, "A1,\"first line\nsecond, line\"\nA2,\n");
        ASSERT_EQ(append.status, 0) << append.err;
        EXPECT_EQ(Kestrel({"dump", "--csv", file}).out,
                  "deleted,CODIGO,OBS\n,A1,\"first line\nsecond, line\"\n,A2,\n");
        auto json = nlohmann::json::parse(Kestrel({"dump", "--json", file}).out);
        EXPECT_EQ(json["records"][0]["values"]["OBS"], "first line\nsecond, line");
        // The plain dump escapes the line break as \n, so a memo never splits a record across
        // lines.
        EXPECT_NE(Kestrel({"dump", file}).out.find("A1     first line\\nsecond, line\n"),
                  std::string::npos)
            << "one record, one line";
    }
}

TEST(KestrelTool, ErrorsGoToStandardErrorWithNonZeroStatus) {
    testing::TempDir dir;
    std::string file = dir.File("t.dbf");
    ToolRun missing = Kestrel({"dump", file});
    EXPECT_EQ(missing.status, 2);
    // A missing file gives status 2 and a message naming the path exactly as it was given.
    EXPECT_EQ(missing.err, fmt::format("File {} could not be found\n", file));
    ToolRun bad_list = Kestrel({"create", file, "CODIGO;C;20"});
    EXPECT_NE(bad_list.status, 0);
    EXPECT_EQ(bad_list.err, "field 1 (CODIGO;C;20): not NAME;TYPE;LENGTH;DECIMALS\n");
    ASSERT_EQ(Kestrel({"create", file, "N;N;3;0"}).status, 0);
    ToolRun bad_value = Kestrel({"append", file}, "1\nx\n2\n");
    EXPECT_NE(bad_value.status, 0);
    EXPECT_EQ(bad_value.err, "line 2, field N, value \"x\": not a number\n1 records appended\n");
    // A line with two values for the one field fails too, so the table still holds only the record
    // from the earlier append.
    ToolRun too_many = Kestrel({"append", file}, "1,2\n");
    EXPECT_NE(too_many.status, 0);
    XBO_dBHandler t(file, false, false);
    EXPECT_EQ(t.RecordCount(), 1) << "lines before the bad one stay, nothing after it";
    // --json and --csv together are refused.
    EXPECT_NE(Kestrel({"dump", "--json", "--csv", file}).status, 0);
    // --help is not an error: status 0 and the text goes to standard output.
    ToolRun help = Kestrel({"append", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("standard input"), std::string::npos);
}

// A number that overflowed its field ("***") is shown as stored in CSV and as null, with a
// warning, in JSON.
TEST(KestrelTool, OverflowedNumberIsNullWithAWarningInJson) {
    testing::TempDir dir;
    std::string file = dir.File("O.DBF");
    ASSERT_EQ(Kestrel({"create", file, "QTD;N;3;0"}).status, 0);
    {
        XBO_dBHandler t(file, false, true);
        t.BlankRecord();
        // PutRaw stores the bytes as given, putting a value into the field that no number parse
        // accepts.
        t.PutRaw(1, "***");
        t.Append();
    }
    EXPECT_EQ(Kestrel({"dump", "--csv", file}).out, "deleted,QTD\n,***\n");
    ToolRun json = Kestrel({"dump", "--json", file});
    EXPECT_EQ(json.status, 0);
    EXPECT_TRUE(nlohmann::json::parse(json.out)["records"][0]["values"]["QTD"].is_null());
    EXPECT_EQ(json.err, "warning: record 1, field QTD: *** is no number; shown as null\n");
}

// A Visual FoxPro 0x32 table with a nullable character field and a varchar field: _NullFlags
// gives nulls and the varchar's length, both when reading and when appending.
TEST(ValueText, VisualFoxNullFlagsAndVarchar) {
    testing::TempDir dir;
    std::string path = dir.File("N.DBF");
    CreateTable(path, "", 3, {"NOME;C;6;0", "OBS;C;8;0", "NULLFLAGS;C;1;0"});
    auto bytes = testing::ReadBytes(path);
    // The table is created as an ordinary one and then patched: version byte 0x32, NOME's
    // descriptor marked nullable, OBS changed to a V field, and the third descriptor renamed
    // _NullFlags with type '0' and the system and binary flags.
    bytes[0] = 0x32;
    bytes[32 + 18] = kFieldNullable;  // NOME
    bytes[64 + 11] = 'V';
    bytes[64 + 18] = kFieldNullable;  // OBS: length bit 1, null bit 2 (NOME has bit 0)
    std::memcpy(&bytes[96], "_NullFlags\0", 11);
    bytes[96 + 11] = '0';
    bytes[96 + 18] = kFieldSystem | kFieldBinary;
    // Zeros inserted where the header used to end push the records back. The header length at
    // offset 8 is raised by the same count so readers still find them.
    bytes.insert(bytes.begin() + GetLE16(&bytes[8]), 263, 0);
    PutLE16(&bytes[8], static_cast<uint16_t>(GetLE16(&bytes[8]) + 263));
    testing::WriteBytes(path, bytes);

    // --header maps columns by name, so OBS may come first. An empty value for a nullable field is
    // stored as null.
    ToolRun append = Kestrel({"append", "--header", path}, "OBS,NOME\nab,x\n12345678,\n,y\n");
    ASSERT_EQ(append.status, 0) << append.err;
    ToolRun info = Kestrel({"info", path});
    EXPECT_NE(info.out.find("0x32 (Visual FoxPro with varchar)"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("_NullFlags  0       1    0  system,binary"), std::string::npos)
        << info.out;
    auto json = nlohmann::json::parse(Kestrel({"dump", "--json", path}).out);
    // _NullFlags is in the file but not among the listed fields.
    ASSERT_EQ(json["fields"].size(), 2u) << "the system field stays hidden";
    const auto& records = json["records"];
    EXPECT_EQ(records[0]["values"], nlohmann::json::parse(R"({"NOME":"x","OBS":"ab"})"));
    EXPECT_EQ(records[1]["values"], nlohmann::json::parse(R"({"NOME":null,"OBS":"12345678"})"));
    EXPECT_EQ(records[2]["values"], nlohmann::json::parse(R"({"NOME":"y","OBS":null})"));
    XBO_dBHandler t(path, false, false);
    t.Go(1);
    // RawView(3) is the _NullFlags byte. In record 1 bit 1 says OBS is shorter than its 8 bytes,
    // and OBS's last byte holds the length 2 of "ab".
    EXPECT_EQ(static_cast<int>(t.RawView(3)[0]), 0b010) << "OBS short";
    EXPECT_EQ(t.RawView(2).back(), '\x02') << "OBS length in its last byte";
    t.Go(2);
    // Record 2's OBS fills all 8 bytes, so only NOME's null bit is set.
    EXPECT_EQ(static_cast<int>(t.RawView(3)[0]), 0b001) << "NOME null";
    t.Go(3);
    EXPECT_EQ(static_cast<int>(t.RawView(3)[0]), 0b100) << "OBS null";
}
// General (G) and blob (W) fields of a Visual FoxPro table hold bytes in the memo file: hex in the
// plain and CSV dumps, base64 in JSON, an empty one empty, null when the memo file is missing and
// --ignore-missing-memo allows it.
TEST(KestrelTool, GeneralAndBlobFieldsDumpAsBinary) {
    testing::TempDir dir;
    std::string path = dir.File("B.DBF");
    // The header is built from scratch: fixed part, two descriptors, the terminator and the
    // kFoxAreaSize area. Each record is the deleted byte plus two 4-byte block numbers.
    const uint16_t header_length = kHeaderSize + 2 * kDescriptorSize + 1 + kFoxAreaSize;
    std::vector<uint8_t> table(header_length, 0);
    table[kHdrVersion] = kVersionVisualFox;
    PutLE32(&table[kHdrRecordCount], 2);
    PutLE16(&table[kHdrHeaderLength], header_length);
    PutLE16(&table[kHdrRecordLength], 1 + 4 + 4);
    table[kHdrTableFlags] = kFlagMemo;
    const char* names[] = {"FOTO", "DADOS"};
    for (int i = 0; i < 2; ++i) {
        uint8_t* d = &table[kHeaderSize + i * kDescriptorSize];
        std::memcpy(d + kFldName, names[i], std::strlen(names[i]));
        d[kFldType] = i == 0 ? 'G' : 'W';
        d[kFldLength] = 4;
        d[kFldFlags] = kFieldBinary;
    }
    table[kHeaderSize + 2 * kDescriptorSize] = kTerminator;
    // Record 1 points to blocks 8 and 9 (64-byte blocks after the 512-byte header); record 2 to
    // none.
    const uint8_t records[] = {' ', 8, 0, 0, 0, 9, 0, 0, 0, ' ', 0, 0, 0, 0, 0, 0, 0, 0};
    table.insert(table.end(), std::begin(records), std::end(records));
    table.push_back(kEndOfFile);
    testing::WriteBytes(path, table);

    // The memo file has a 512-byte header and two 64-byte blocks. Block n starts at n * 64, so
    // blocks 8 and 9 are the ones written at 512 and 576, and 10 is the first free block after
    // them.
    std::vector<uint8_t> memo(512 + 2 * 64, 0);
    PutBE32(&memo[0], 10);  // the next free block
    memo[7] = 64;           // the block size
    // The length argument keeps the zero bytes inside both values, so each holds 3 bytes.
    const std::string contents[] = {std::string("\x01\x02\xff", 3), std::string("hi\0", 3)};
    for (int i = 0; i < 2; ++i) {
        uint8_t* b = &memo[512 + i * 64];
        PutBE32(b, 0);  // block type: binary
        PutBE32(b + 4, static_cast<uint32_t>(contents[i].size()));
        std::memcpy(b + 8, contents[i].data(), contents[i].size());
    }
    testing::WriteBytes(dir.File("B.FPT"), memo);

    // Record 2's zero block numbers give empty values, not null, in every format.
    EXPECT_EQ(Kestrel({"dump", "--csv", path}).out, "deleted,FOTO,DADOS\n,0102ff,686900\n,,\n");
    EXPECT_NE(Kestrel({"dump", path}).out.find("0102ff 686900"), std::string::npos);
    auto json = nlohmann::json::parse(Kestrel({"dump", "--json", path}).out)["records"];
    EXPECT_EQ(json[0]["values"], nlohmann::json::parse(R"({"FOTO":"AQL/","DADOS":"aGkA"})"));
    EXPECT_EQ(json[1]["values"], nlohmann::json::parse(R"({"FOTO":"","DADOS":""})"));

    // With the memo file gone, dump fails with status 2. --ignore-missing-memo lets it go on and
    // shows the binary fields as null instead of empty.
    std::filesystem::remove(dir.File("B.FPT"));
    EXPECT_EQ(Kestrel({"dump", "--json", path}).status, 2) << "a missing memo file";
    ToolRun ignored = Kestrel({"dump", "--json", "--ignore-missing-memo", path});
    ASSERT_EQ(ignored.status, 0) << ignored.err;
    json = nlohmann::json::parse(ignored.out)["records"];
    EXPECT_EQ(json[0]["values"], nlohmann::json::parse(R"({"FOTO":null,"DADOS":null})"));
}

// Appending to a 0x31 table numbers its autoincrement field from the descriptor's next value and
// step, and advances them in the file.
TEST(ValueText, VisualFoxAutoincrementNumbersAppendedRecords) {
    testing::TempDir dir;
    std::string path = dir.File("A.DBF");
    CreateTable(path, "", 3, {"ID;C;4;0", "NOME;C;4;0"});
    auto bytes = testing::ReadBytes(path);
    bytes[0] = 0x31;
    bytes[32 + 11] = 'I';
    bytes[32 + 18] = kFieldBinary | kFieldAutoincrement;
    PutLE32(&bytes[32 + 19], 100);
    bytes[32 + 23] = 5;
    bytes.insert(bytes.begin() + GetLE16(&bytes[8]), 263, 0);
    PutLE16(&bytes[8], static_cast<uint16_t>(GetLE16(&bytes[8]) + 263));
    testing::WriteBytes(path, bytes);

    ToolRun append = Kestrel({"append", "--header", path}, "NOME\na\nb\n");
    ASSERT_EQ(append.status, 0) << append.err;
    // Without --header the columns follow field order. An empty ID is numbered 110, while a given
    // 7 is stored as it is and takes no number, so three numbered records leave the next value at
    // 115.
    ASSERT_EQ(Kestrel({"append", path}, ",c\n7,d\n").status, 0);
    EXPECT_EQ(Kestrel({"dump", "--csv", path}).out,
              "deleted,ID,NOME\n,100,a\n,105,b\n,110,c\n,7,d\n");
    EXPECT_EQ(GetLE32(&testing::ReadBytes(path)[32 + 19]), 115u);
}

// Each value a field cannot hold as given stops the append with the line, field and value; with
// --lossy it is stored changed with a warning and the exit status says so.
TEST(KestrelTool, AppendRefusesWhatItCannotStoreAsGiven) {
    testing::TempDir dir;
    std::string file = dir.File("R.DBF");
    ASSERT_EQ(Kestrel({"create", file, "NOME;C;4;0", "QTD;N;5;1", "DIA;D;8;0", "OK;L;1;0"}).status,
              0);
    struct Row {
        const char* line;
        const char* error;
        const char* lossy_csv;  // what --lossy stores, as dump --csv shows it
    };
    // Each row is one CSV line that breaks exactly one field, paired with what --lossy stores
    // instead.
    const Row rows[] = {
        {",,20241399,", "field DIA, value \"20241399\": not a date", ",,,,"},
        {",,2024-02-30,", "field DIA, value \"2024-02-30\": not a date", ",,,,"},
        {"\xE2\x82\xAC\xE4\xB8\x80,,,",
         "field NOME, value \"\xE2\x82\xAC\xE4\xB8\x80\": a character that code page CP1252 lacks",
         ",\xE2\x82\xAC?,,,"},
        {"ab\xFF"
         "c,,,",
         "field NOME, value \"ab\\xFFc\": not valid UTF-8", ",abc,,,"},
        {"abcde,,,", "field NOME, value \"abcde\": 5 bytes for a field of 4", ",abcd,,,"},
        {",1.25,,", "field QTD, value \"1.25\": more than the field's 1 decimals",
         ",,1.2,,"} /* 1.25 rounds to even */,
        {",123456,,", "field QTD, value \"123456\": too big for N(5,1)", ",,,,"},
        {",x,,", "field QTD, value \"x\": not a number", ",,,,"},
        {",1e5,,", "field QTD, value \"1e5\": too big for N(5,1)", ",,,,"},
        {",,,maybe", "field OK, value \"maybe\": not a logical", ",,,,"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        ASSERT_EQ(Kestrel({"zap", file}).status, 0);
        ToolRun strict = Kestrel({"append", file}, std::string(row.line) + "\n");
        EXPECT_EQ(strict.status, 2);
        EXPECT_NE(strict.err.find(std::string("line 1, ") + row.error), std::string::npos)
            << strict.err;
        // A refused line stores nothing: only the CSV header remains.
        EXPECT_EQ(Kestrel({"dump", "--csv", file}).out, "deleted,NOME,QTD,DIA,OK\n");
        // --lossy stores the changed value, prints a warning instead of an error and exits 1, not
        // 0.
        ToolRun lossy = Kestrel({"append", "--lossy", file}, std::string(row.line) + "\n");
        EXPECT_EQ(lossy.status, 1);
        EXPECT_NE(lossy.err.find("warning: line 1, "), std::string::npos) << lossy.err;
        EXPECT_EQ(Kestrel({"dump", "--csv", file}).out,
                  std::string("deleted,NOME,QTD,DIA,OK\n") + row.lossy_csv + "\n");
    }
    ASSERT_EQ(Kestrel({"zap", file}).status, 0);
    ToolRun skip = Kestrel({"append", "--skip-bad-lines", file}, "a,,,\n,,1,\nb,,,\n,,,?x\nc,,\n");
    EXPECT_EQ(skip.status, 1);
    EXPECT_NE(skip.err.find("3 bad lines skipped"), std::string::npos) << skip.err;
    EXPECT_NE(skip.err.find("line 5: 3 values for the 4 fields"), std::string::npos) << skip.err;
    EXPECT_NE(skip.err.find("2 records appended"), std::string::npos) << skip.err;
    EXPECT_NE(skip.err.find("line 4, field OK"), std::string::npos) << skip.err;
    EXPECT_EQ(Kestrel({"dump", "--csv", file}).out, "deleted,NOME,QTD,DIA,OK\n,a,,,\n,b,,,\n");
}

// What dump --csv prints, append --header takes back: the record area comes out byte for byte.
TEST(KestrelTool, CsvDumpAppendsBackByteForByte) {
    testing::TempDir dir;
    std::string source = dir.File("S.DBF");
    std::string copy = dir.File("C.DBF");
    const std::vector<std::string> fields = {"NOME;C;10;0", "QTD;N;8;2", "DIA;D;8;0", "OK;L;1;0"};
    // Both tables get the same fields and code page, so their records are comparable byte for
    // byte.
    for (const std::string& file : {source, copy}) {
        std::vector<std::string> args = {"create", "--codepage", "1251", file};
        args.insert(args.end(), fields.begin(), fields.end());
        ASSERT_EQ(Kestrel(args).status, 0);
    }
    ASSERT_EQ(Kestrel({"append", source},
                      "\xD0\x96\xD1\x83\xD0\xBA,-1.50,2024-02-29,T\n\"a,\"\"b\"\"\",,,\n,0,,F\n")
                  .status,
              0);
    {
        XBO_dBHandler t(source, false, true);
        t.Go(2);
        t.DeleteRecord();
    }
    // Columns in another order than the fields.
    std::string csv = Kestrel({"dump", "--csv", "--fields", "OK,DIA,QTD,NOME", source}).out;
    // --header matches the reordered columns back to the fields by name.
    ToolRun append = Kestrel({"append", "--header", copy}, csv);
    ASSERT_EQ(append.status, 0) << append.err;
    auto a = testing::ReadBytes(source);
    auto b = testing::ReadBytes(copy);
    // The header length is read from offset 8, and only the bytes after it are compared: every
    // record, record 2's deleted mark and the end of the file.
    const size_t header = GetLE16(&a[8]);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_TRUE(std::equal(a.begin() + header, a.end(), b.begin() + header));
    // A header column that names no field is refused with its column number and name.
    EXPECT_NE(Kestrel({"append", "--header", copy}, "NOME,PRECO\n")
                  .err.find("header line: column 2 (\"PRECO\") is no field"),
              std::string::npos);
}

TEST(KestrelTool, ExitStatusesAndMessagesWithContext) {
    testing::TempDir dir;
    std::string file = dir.File("E.DBF");
    ASSERT_EQ(Kestrel({"create", file, "LOJA;C;2;0", "QTD;N;3;0"}).status, 0);
    ASSERT_EQ(Kestrel({"append", file}, "01,5\n02,\n").status, 0);
    struct Row {
        std::vector<std::string> args;
        int status;
        const char* err;  // the start of the message
    };
    // Status 0 is success, 1 is locate finding nothing, and 2 is an error. err is only the start
    // of the expected standard error.
    const Row rows[] = {
        {{"locate", file, "LOJA", "01"}, 0, ""},
        {{"locate", file, "LOJA", "99"}, 1, ""},
        {{"locate", file, "NOFIELD", "99"}, 2, "no field NOFIELD in table"},
        {{"eval", file, "NOFIELD+1"}, 2, "expression: no field NOFIELD in table"},
        {{"eval", file, "LOJA+"}, 2, "Syntax Error in expression"},
        {{"dump", "--where", "QTD", file}, 2, "--where needs a logical expression"},
        {{"dump", "--fields", "LOJA,X", file}, 2, "no field X in table"},
        {{"dump", "--no-such-option", file}, 2, "The following argument"},
        {{"create", dir.File("B.DBF"), "1X;C;2;0"}, 2, "field 1 (1X): the name must start"},
        {{"create", dir.File("B.DBF"), "ABCDEFGHIJK;C;2;0"},
         2,
         "field 1 (ABCDEFGHIJK): the name is 11"},
        {{"create", dir.File("B.DBF"), "A;C;0;0"}, 2, "field 1 (A): a C field needs a length"},
        {{"create", dir.File("B.DBF"), "A;C;300;0"},
         2,
         "field 1 (A): length 300: C fields of dBase III"},
        {{"create", dir.File("B.DBF"), "A;N;4;4"}, 2, "field 1 (A): 4 decimals for a length of 4"},
        {{"create", dir.File("B.DBF"), "A;Y;8;4"}, 2, "field 1 (A): Y fields belong to Visual"},
        {{"create", dir.File("B.DBF"), "A;X;8;0"}, 2, "field 1 (A): unknown field type X"},
        {{"create", "--codepage", "1251", dir.File("B.DBF"), "\xC3\xA9;C;2;0"},
         2,
         "field 1 (\xC3\xA9): the name holds a character"},
        {{"create", dir.File("B.DBF"), "A;C;2;0", "B;N;3;0", "a;D;8;0"},
         2,
         "field 3 (a): the name is field 1's already"},
        {{"create", "--flavour", "foxpro", dir.File("B.DBF"), "A;C;65000;0", "B;C;600;0"},
         2,
         "field 2 (B): the record would be 65601 bytes long"},
        {{"--version"}, 0, ""},
    };
    // Every row runs on its own. The B.DBF create rows all fail, so none of them leaves a file
    // behind for the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args.back());
        ToolRun run = Kestrel(row.args);
        EXPECT_EQ(run.status, row.status) << run.err;
        // With an empty expected start, substr(0, 0) is empty, so the check holds for any message,
        // even a warning.
        EXPECT_EQ(run.err.substr(0, std::strlen(row.err)), row.err) << run.err;
    }
    // --where filters records and --fields picks the columns, and the two combine in one dump.
    EXPECT_EQ(Kestrel({"dump", "--csv", "--where", "QTD > 1 .AND. LOJA = \"01\"", "--fields", "QTD",
                       file})
                  .out,
              "deleted,QTD\n,5\n");
    EXPECT_EQ(Kestrel({"eval", "--type-names", file, "LOJA"}).out, "C\t01\nC\t02\n");
    {
        XBO_dBHandler t(file, false, true);
        t.Go(2);
        t.DeleteRecord();
    }
    // Record 2's deleted mark prints as * before its type code, and its blank QTD evaluates to 0.
    EXPECT_EQ(Kestrel({"eval", file, "QTD"}).out, "4\t5\n*4\t0\n") << "deleted records marked";

    // A file that exists without an extension is that file, not NAME.DBF.
    std::string bare = dir.File("NOEXT");
    // A path with no extension that exists is opened as it is.
    std::filesystem::copy_file(file, bare);
    EXPECT_EQ(Kestrel({"info", bare}).status, 0);
    // A file whose version byte is 0x02 is refused with a message naming it, not read as garbage.
    testing::WriteBytes(bare, std::vector<uint8_t>(64, 0x02));
    EXPECT_EQ(Kestrel({"info", bare}).err,
              fmt::format("{} is a dBase II or FoxBASE table (version byte 0x02), which kestrel "
                          "does not read\n",
                          bare));

    // A header that promises more records than the file holds.
    auto bytes = testing::ReadBytes(file);
    // The record count at offset 4 is raised past what the file holds. dump still succeeds with
    // the records that exist and warns on standard error.
    PutLE32(&bytes[4], 7);
    testing::WriteBytes(file, bytes);
    ToolRun truncated = Kestrel({"dump", "--csv", file});
    EXPECT_EQ(truncated.status, 0);
    EXPECT_NE(truncated.err.find("promises 7 records, the file holds 2"), std::string::npos)
        << truncated.err;
}

// Output that cannot be written is an error, not a cut-short success.
TEST(KestrelTool, FailedWritesToStandardOutputExitTwo) {
    testing::TempDir dir;
    std::string file = dir.File("W.DBF");
    ASSERT_EQ(Kestrel({"create", file, "A;C;2;0"}).status, 0);
    ASSERT_EQ(Kestrel({"append", file}, "x\n").status, 0);
    for (std::vector<std::string> args : {std::vector<std::string>{"dump", file},
                                          {"dump", "--json", file},
                                          {"info", file},
                                          {"eval", file, "A"},
                                          {"locate", file, "A", "x"}}) {
        args.insert(args.begin(), "kestrel");
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        std::istringstream in;
        std::ostringstream out, err;
        // badbit makes every write to out fail, so each command must notice, report it on err and
        // exit 2 instead of 0.
        out.setstate(std::ios::badbit);
        int status = RunKestrel(static_cast<int>(argv.size()), argv.data(), in, out, err);
        EXPECT_EQ(status, 2) << args[1];
        EXPECT_NE(err.str().find("cannot write to standard output"), std::string::npos);
    }
}

// Passwords come from a file or the environment; the password command enciphers and deciphers.
TEST(KestrelTool, PasswordFileAndEnvironment) {
    testing::TempDir dir;
    std::string file = dir.File("P.DBF");
    std::string secret = dir.File("secret.txt");
    std::string wrong = dir.File("wrong.txt");
    std::string empty = dir.File("empty.txt");
    // The secret file ends in a line break; the password taken from it matches the environment
    // value "s3c", so the line break is not part of it.
    testing::WriteBytes(secret, {'s', '3', 'c', '\n'});
    testing::WriteBytes(wrong, {'n', 'o'});
    testing::WriteBytes(empty, {'\n'});
    ASSERT_EQ(Kestrel({"create", file, "A;C;4;0", "OBS;M;10;0"}).status, 0);
    ASSERT_EQ(Kestrel({"append", file}, "x,memo\n").status, 0);
    ASSERT_EQ(Kestrel({"password", file, "--new-password-file", secret}).status, 0);
    // With no password given, the error points to --password-file.
    ToolRun none = Kestrel({"dump", "--csv", file});
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("--password-file"), std::string::npos) << none.err;
    EXPECT_EQ(Kestrel({"dump", "--csv", "--password-file", wrong, file}).status, 2);
    EXPECT_EQ(Kestrel({"dump", "--csv", "--password-file", secret, file}).out,
              "deleted,A,OBS\n,x,memo\n");
    // setenv and unsetenv are POSIX. KESTREL_PASSWORD supplies the password when no
    // --password-file is given, and it is removed so later runs go without it.
    setenv("KESTREL_PASSWORD", "s3c", 1);
    EXPECT_EQ(Kestrel({"dump", "--csv", file}).status, 0);
    unsetenv("KESTREL_PASSWORD");
    // A new password file holding only a line break leaves the table readable with no password at
    // all, as the last dump shows.
    ASSERT_EQ(
        Kestrel({"password", file, "--password-file", secret, "--new-password-file", empty}).status,
        0);
    EXPECT_EQ(Kestrel({"dump", "--csv", file}).out, "deleted,A,OBS\n,x,memo\n");
}

}  // namespace
}  // namespace kestrel::cli
