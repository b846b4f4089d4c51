#include "exchange/import.h"

#include <gtest/gtest.h>

#include "exchange/exchange_test_util.h"

namespace qpc {
namespace {

using testing::ReadText;
using testing::WriteText;

class ImportTest : public testing::ExchangeTest {
  protected:
    std::string Sdf() { return In(settings.sdf_folder, "PRODUTOS.txt"); }
    std::string Csv() { return In(settings.csv_folder, "PRODUTOS.csv"); }
    void Import() { ImportProducts(context, settings.dbase_folder, "CODIGO", "PRODUTOS.DBF"); }
    std::vector<std::string> Products() { return Records(settings.dbase_folder, "PRODUTOS.DBF"); }
    static std::string SdfLine(const std::string& code, const std::string& description) {
        return code + std::string(20 - code.size(), ' ') + description +
               std::string(40 - description.size(), ' ');
    }
};

TEST_F(ImportTest, SdfLinesOfSixtyImportAndShorterOnesAreCounted) {
    std::string full = SdfLine("0002", "FEIJAO");
    // Lines end in CR LF, a lone LF and a lone CR; the last one has no end.
    WriteText(Sdf(), full + "\r\n" + full.substr(0, 59) + "\n" + SdfLine("0001", "ARROZ") +
                         "xx\r\r\n" + SdfLine("0003", "SAL"));
    Import();
    EXPECT_EQ(Products(), (std::vector<std::string>{"0001|ARROZ", "0002|FEIJAO", "0003|SAL"}));
    std::vector<std::string> expected = {"> Importando dados de " + Sdf(), "   3 registros",
                                         "   2 linhas ignoradas: 2, 4", "   Importação concluída!"};
    EXPECT_EQ(log.lines, expected);
    EXPECT_EQ(Files(settings.sdf_folder), std::vector<std::string>{"PRODUTOS.bak"});
    EXPECT_EQ(Files(settings.dbase_folder), std::vector<std::string>{"PRODUTOS.DBF"});
}

TEST_F(ImportTest, BothFilesEndWithTheCsvProducts) {
    WriteText(Sdf(), SdfLine("9", "SDF") + "\r\n");
    WriteText(Csv(), "123,\"ARROZ, TIPO 1\"\r\n\"0045\",\"SAL\",extra\r\nso-one\r\n");
    Import();
    EXPECT_EQ(Products(), (std::vector<std::string>{"0045|SAL", "123|ARROZ, TIPO 1"}));
    EXPECT_EQ(ReadText(In(settings.csv_folder, "PRODUTOS.bak")),
              "123,\"ARROZ, TIPO 1\"\r\n\"0045\",\"SAL\",extra\r\nso-one\r\n");
    EXPECT_EQ(log.lines.back(), "   Importação concluída!");
    EXPECT_EQ(log.lines[log.lines.size() - 2], "   1 linha ignorada: 3");

    // Neither file: the table keeps its products and nothing is logged.
    log.lines.clear();
    Import();
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(Products().size(), 2u);
}

TEST_F(ImportTest, ValuesConvertByTypeAndHora) {
    kestrel::CreateTable(In(settings.application_folder, "ITENS.DBF"), "", 3,
                         {"COD;C;4;0", "DIA;D;8;0", "OK;L;1;0", "QTD;N;6;0", "PRECO;N;8;2",
                          "HORA;C;8;0"});
    WriteText(In(settings.sdf_folder, "ITENS.txt"), "0007202602291-12.7  12.5000123456\r\n");
    WriteText(In(settings.csv_folder, "ITENS.csv"),
              "0007,2026-02-29,v,-12.7,12.5,123456\r\n0008,,F,12,5,abc,x\r\n");
    ImportProductsSdf(context, settings.dbase_folder, "", "ITENS.DBF");
    EXPECT_EQ(Records(settings.dbase_folder, "ITENS.DBF"),
              std::vector<std::string>{"0007|28/02/2026|True|-12|12,5|12:34:56"});
    ImportProductsCsv(context, settings.dbase_folder, "COD", "ITENS.DBF");
    EXPECT_EQ(Records(settings.dbase_folder, "ITENS.DBF"),
              (std::vector<std::string>{"0007|28/02/2026|True|-12|12,5|123456",
                                        "0008||False|12|5|abc"}));
}

TEST_F(ImportTest, AFailingLineIsReportedAndTheRestImports) {
    kestrel::CreateTable(In(settings.application_folder, "NUM.DBF"), "", 3,
                         {"COD;C;4;0", "QTD;N;3;0"});
    WriteText(In(settings.csv_folder, "NUM.csv"), "A,1\r\nB,123456\r\nC,2\r\n");
    ImportProductsCsv(context, settings.dbase_folder, "", "NUM.DBF");
    EXPECT_EQ(Records(settings.dbase_folder, "NUM.DBF"), (std::vector<std::string>{"A|1", "C|2"}));
    ASSERT_EQ(log.lines.size(), 5u);
    EXPECT_EQ(log.lines[1].substr(0, 2), "> ");
    EXPECT_EQ(log.lines[2], "   2 registros");
    EXPECT_EQ(log.lines[3], "   1 linha ignorada: 2");
}

TEST_F(ImportTest, MissingTemplateReachesTheCaller) {
    WriteText(In(settings.csv_folder, "OUTRA.csv"), "1,2\r\n");
    EXPECT_THROW(ImportProductsCsv(context, settings.dbase_folder, "", "OUTRA.DBF"),
                 kestrel::EDatabaseError);
    EXPECT_TRUE(std::filesystem::exists(In(settings.csv_folder, "OUTRA.csv")));
}

TEST(SkippedLinesLine, ListsTheFirstTen) {
    EXPECT_EQ(SkippedLinesLine(0, {}), "");
    EXPECT_EQ(SkippedLinesLine(3, {4, 17, 18}), "   3 linhas ignoradas: 4, 17, 18");
    EXPECT_EQ(SkippedLinesLine(12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
              "   12 linhas ignoradas: 1, 2, 3, 4, 5, 6, 7, 8, 9, 10");
}

}  // namespace
}  // namespace qpc
