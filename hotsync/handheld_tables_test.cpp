// The handheld's tables as a control writes and reads them: what the engine and an independent
// reader see in a written table, that a failed write leaves the old table, and how fast the
// largest tables go.
#include "hotsync/handheld_tables.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "xbase/cursor/dataset_test_util.h"
#include "xbase/db_handler.h"

namespace qpc {
namespace {

using kestrel::testing::ReadText;
using kestrel::testing::TempDir;

// Every record of a table as its fields' raw texts, deleted ones marked by a leading "*".
std::vector<std::vector<std::string>> Rows(const std::string& path) {
    // Records and fields are numbered from 1 here; Go moves to record n, so Deleted and GetRaw
    // then read that record.
    kestrel::XBO_dBHandler table(path, true, false);
    std::vector<std::vector<std::string>> rows;
    for (int n = 1; n <= table.RecordCount(); ++n) {
        table.Go(n);
        std::vector<std::string> row;
        // The marker goes first, so a deleted row has one more element than the table has fields,
        // and comparing it with a plain row fails.
        if (table.Deleted()) row.push_back("*");
        // GetRaw gives the stored text with its padding. That is why the expectations below carry
        // trailing blanks in character fields and leading blanks in numeric ones.
        for (int f = 1; f <= table.FieldCount(); ++f) row.push_back(table.GetRaw(f));
        rows.push_back(std::move(row));
    }
    return rows;
}

// The temporaries a writer of path left beside it (platform::TemporaryNameBeside's names).
std::vector<std::string> TemporariesBeside(const std::string& path) {
    const std::filesystem::path p(path);
    std::vector<std::string> found;
    // Only names starting "~" + stem + "." in the same folder match. For .../CONTAGEM.DBF those
    // are the names starting "~CONTAGEM."; other files in the folder are not counted.
    for (const auto& entry : std::filesystem::directory_iterator(p.parent_path()))
        if (entry.path().filename().string().starts_with("~" + p.stem().string() + "."))
            found.push_back(entry.path().string());
    return found;
}

TEST(HandheldTables, WrittenTablesHoldTheValuesInTheirFields) {
    TempDir dir;
    const std::string request = dir.File("COMUNICA.DBF");
    const std::string counts = dir.File("CONTAGEM.DBF");
    // Operation D with nothing for ARQUIVO: Rows shows that field as 20 blanks and OPERACAO as "D"
    // padded to 10.
    ASSERT_TRUE(WriteRequestTable(request, "D"));
    // The second record fills CODIGO exactly (20 characters) and sets the quantity to its largest,
    // 999999, which needs all 6 digits.
    ASSERT_TRUE(WriteCountTable(counts, {{"1", "7891000100103", 12},
                                         {"\xE7\xE3o!", std::string(kCountCodeChars, 'c'), 999'999},
                                         {"0002", "x", 0}}));
    EXPECT_EQ(Rows(request), (std::vector<std::vector<std::string>>{
                                 {"D         ", std::string(kRequestFileChars, ' ')}}));
    // Field order is CODIGO, LOJA, ESTOQUE, so each row lists the code before the store, although
    // the CountRecord initialisers give the store first. Numbers are right-aligned: 12 is four
    // blanks then "12", and 0 is five blanks then "0".
    EXPECT_EQ(Rows(counts), (std::vector<std::vector<std::string>>{
                                {"7891000100103       ", "1   ", "    12"},
                                {std::string(kCountCodeChars, 'c'), "\xE7\xE3o!", "999999"},
                                {"x                   ", "0002", "     0"}}));
    // A successful write leaves no temporary beside the table.
    EXPECT_TRUE(TemporariesBeside(counts).empty());

    // An independent reader agrees on the layout and the values.
    const std::string script =
        "import dbfread,sys\n"
        "t=dbfread.DBF(sys.argv[1],encoding='cp1252')\n"
        "print([(f.name,f.type,f.length) for f in t.fields])\n"
        "print([(r['CODIGO'],r['LOJA'],r['ESTOQUE']) for r in t])\n";
    kestrel::testing::WriteText(dir.File("peer.py"), script);
    std::string output;
    // Runs the script with the system Python, with stderr merged into the captured text. A missing
    // dbfread module therefore shows up as a mismatch in the compared output; if popen fails,
    // output stays empty and the comparison fails.
    if (FILE* pipe = popen(
            ("/usr/bin/python3 " + dir.File("peer.py") + " " + counts + " 2>&1").c_str(), "r")) {
        std::array<char, 4096> chunk;
        for (size_t got; (got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0;)
            output.append(chunk.data(), got);
        pclose(pipe);
    }
    // dbfread strips the padding, so the values come back trimmed, and ESTOQUE comes back as an
    // integer.
    EXPECT_EQ(output,
              "[('CODIGO', 'C', 20), ('LOJA', 'C', 4), ('ESTOQUE', 'N', 6)]\n"
              "[('7891000100103', '1', 12), ('cccccccccccccccccccc', 'ção!', 999999), "
              "('x', '0002', 0)]\n");
}

TEST(HandheldTables, AWriteThatCannotFinishLeavesTheOldTable) {
    TempDir dir;
    const std::string counts = dir.File("CONTAGEM.DBF");
    ASSERT_TRUE(WriteCountTable(counts, {{"1", "A", 1}}));
    // A snapshot of the first table's bytes, compared after the two failing writes.
    const std::string before = ReadText(counts);
    std::filesystem::create_directory(dir.File("blocked"));
    // Neither failing write names the first table. One targets a path whose parent folders do not
    // exist; the next targets a name already taken by a folder.
    EXPECT_FALSE(WriteCountTable(dir.File("blocked/x/CONTAGEM.DBF"), {{"1", "B", 2}}));
    EXPECT_FALSE(WriteCountTable(dir.File("blocked"), {{"1", "B", 2}}));  // a folder is in place
    EXPECT_EQ(ReadText(counts), before);
    // The write into the folder's place must not leave its temporary beside it.
    EXPECT_TRUE(TemporariesBeside(dir.File("blocked")).empty());
}

TEST(HandheldTables, ProductsAreReadTrimmedWithoutDeletedOnes) {
    TempDir dir;
    const std::string products = dir.File("PRODUTOS.DBF");
    // The record with four entries starts with a "*" mark and is expected to be skipped. PRECO is
    // an extra field that ReadProducts is not asked for.
    kestrel::testing::MakeTable(products, {"CODIGO;C;20;0", "DESCRICAO;C;40;0", "PRECO;N;8;2"},
                                {{"001", "ARROZ  ", "1.5"},
                                 {"*", "002", "APAGADO", "0"},
                                 {" 003",
                                  "P\xC3O DE A\xC7\xDA"
                                  "CAR",
                                  "2"}});
    std::vector<std::pair<std::string, std::string>> read;
    std::string error;
    // The path is given in lower case while the table was made as PRODUTOS.DBF; the test expects
    // the read to find it anyway.
    ASSERT_TRUE(ReadProducts(
        dir.File("produtos.dbf"),
        [&](auto code, auto description) { read.emplace_back(code, description); }, &error))
        << error;
    // Only trailing blanks go: "ARROZ  " loses its two, while the leading blank of " 003" stays.
    EXPECT_EQ(read, (std::vector<std::pair<std::string, std::string>>{{"001", "ARROZ"},
                                                                      {" 003",
                                                                       "P\xC3O DE A\xC7\xDA"
                                                                       "CAR"}}));

    // Tables that open but lack a character CODIGO or DESCRICAO. A field that is missing and a
    // field of the wrong type must give the same refusal.
    const struct {
        const char* name;
        std::vector<std::string> fields;
    } bad[] = {{"no description", {"CODIGO;C;20;0"}},
               {"numeric code", {"CODIGO;N;8;0", "DESCRICAO;C;4;0"}}};
    for (const auto& c : bad) {
        std::filesystem::remove(products);
        kestrel::testing::MakeTable(products, c.fields, {});
        EXPECT_FALSE(ReadProducts(
            products, [](auto, auto) {}, &error))
            << c.name;
        // Both cases put the same message, naming the two fields, into error.
        EXPECT_NE(error.find("CODIGO e DESCRICAO"), std::string::npos) << c.name;
    }
    // A file that does not exist is refused with some message; its wording is not checked.
    EXPECT_FALSE(ReadProducts(
        dir.File("NADA.DBF"), [](auto, auto) {}, &error));
    EXPECT_FALSE(error.empty());
}

// The largest a phone sends and a load sends back, whole (their speed is the phone benchmark's).
TEST(HandheldTables, AHundredThousandRecordsGoInOnePiece) {
    TempDir dir;
    std::vector<CountRecord> counts;
    // Codes run from "7890" to "78999999", and quantities cycle through 0..999.
    for (int i = 0; i < 100'000; ++i) counts.push_back({"1", "789" + std::to_string(i), i % 1000});
    ASSERT_TRUE(WriteCountTable(dir.File("CONTAGEM.DBF"), counts));
    EXPECT_EQ(Rows(dir.File("CONTAGEM.DBF")).size(), counts.size());

    // A product table of that size, appended in one run.
    {
        // This table is built through the engine's append run rather than a one-piece write.
        // Reading is thus exercised on a table the engine appended itself.
        kestrel::CreateTable(dir.File("PRODUTOS.DBF"), "", kestrel::kFlavourFoxPro,
                             {"CODIGO;C;20;0", "DESCRICAO;C;40;0"});
        kestrel::XBO_dBHandler table(dir.File("PRODUTOS.DBF"), false, true);
        // The run must start before the loop, and EndAppendRun closes it before the handler leaves
        // scope and ReadProducts opens the file.
        ASSERT_TRUE(table.BeginAppendRun());
        for (int i = 0; i < 100'000; ++i) {
            table.BlankRecord();
            table.PutRaw(1, std::to_string(i));
            table.PutRaw(2, "PRODUTO " + std::to_string(i));
            table.Append();
        }
        table.EndAppendRun();
    }
    std::size_t read = 0;
    std::string error;
    ASSERT_TRUE(ReadProducts(
        dir.File("PRODUTOS.DBF"), [&](auto, auto) { ++read; }, &error));
    EXPECT_EQ(read, 100'000u);
}

}  // namespace
}  // namespace qpc
