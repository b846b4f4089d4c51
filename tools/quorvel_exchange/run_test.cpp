/*
 * Runs the whole command through RunExchange inside a temporary folder. The fixture makes app,
 * sdf, csv, dbf and svq subfolders and a settings file in app that maps TXT, CSV, DBF and SVQ to
 * them, with SAVE Quadrant switched off. Run puts a program name before the arguments and clears
 * out, but not err, before each call, so err collects the messages of every run in a test. The
 * tests check exit codes, files on disk and log text.
 */
#include "tools/quorvel_exchange/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "xbase/testing_util.h"

namespace qpc::cli {
namespace {

namespace fs = std::filesystem;

class QuorvelExchangeTest : public ::testing::Test {
  protected:
    QuorvelExchangeTest() {
        for (const char* sub : {"app", "sdf", "csv", "dbf", "svq"}) {
            fs::create_directories(dir.Path() / sub);
        }
        std::ofstream(Path("app/quorvel-pc.ini"))
            << "[DIR]\nTXT=" << Path("sdf") << "\nCSV=" << Path("csv") << "\nDBF=" << Path("dbf")
            << "\nSVQ=" << Path("svq") << "\n[DO]\nSVQ=N\n";
    }
    std::string Path(const std::string& relative) { return (dir.Path() / relative).string(); }
    int Run(std::vector<std::string> args) {
        args.insert(args.begin(), "quorvel-exchange");
        std::vector<char*> argv;
        // argv points into the strings of args, which stay alive for the whole call.
        for (std::string& arg : args) argv.push_back(arg.data());
        out.str("");
        return RunExchange(static_cast<int>(argv.size()), argv.data(), out, err);
    }

    kestrel::testing::TempDir dir;
    std::ostringstream out, err;
};

TEST_F(QuorvelExchangeTest, ExportsTheFormatsInUseOrTheChosenOnes) {
    std::string ini = Path("app/quorvel-pc.ini");
    // No count table yet: the run fails; the templates are created.
    EXPECT_EQ(Run({"export", "--ini", ini}), 2);
    // The templates are made in the application folder even though this export fails.
    EXPECT_TRUE(fs::exists(Path("app/CONTAGEM.DBF")));
    EXPECT_TRUE(fs::exists(Path("app/PRODUTOS.DBF")));

    // The empty template count table serves as the dBase folder's CONTAGEM.DBF.
    fs::copy_file(Path("app/CONTAGEM.DBF"), Path("dbf/CONTAGEM.DBF"));
    EXPECT_EQ(Run({"export", "--ini", ini, "--today", "2027-01-11"}), 0) << out.str();
    EXPECT_TRUE(fs::exists(Path("sdf/IE011101.TXT")));
    EXPECT_TRUE(fs::exists(Path("csv/IE011101.CSV")));
    EXPECT_TRUE(fs::exists(Path("dbf/IE011101.DBF")));
    // SVQ=N in the settings leaves SAVE Quadrant out of the default formats.
    EXPECT_TRUE(fs::is_empty(Path("svq")));

    // The count ledger knows the table: only the format it still owes is written.
    EXPECT_EQ(Run({"export", "--ini", ini, "--today", "2027-01-11", "--formats", "save,sdf"}), 0)
        << out.str();
    // The previous run already wrote sdf, so no second sdf file appears.
    EXPECT_FALSE(fs::exists(Path("sdf/IE011102.TXT")));
    // An empty count table writes no SAVE Quadrant file.
    EXPECT_NE(out.str().find("   Exportação de 0 registros SAVE/Quadrant concluída!"),
              std::string::npos);
    // Exported in full: refused, unless asked again.
    EXPECT_EQ(Run({"export", "--ini", ini, "--today", "2027-01-11"}), 1);
    // All default formats are done, so the refusal gives 1 and its message points to --again.
    EXPECT_NE(out.str().find("--again"), std::string::npos);
    EXPECT_FALSE(fs::exists(Path("sdf/IE011102.TXT")));
    EXPECT_EQ(Run({"export", "--ini", ini, "--today", "2027-01-11", "--formats", "sdf", "--again"}),
              0);
    EXPECT_TRUE(fs::exists(Path("sdf/IE011102.TXT")));
    EXPECT_EQ(Run({"history", "--ini", ini, "--date", "2027-01-11"}), 0);

    EXPECT_EQ(Run({"unify", "--ini", ini, "--today", "2027-01-11"}), 0);
    // Unify leaves the day's sdf output as IE011100.TXT and removes IE011101.TXT.
    EXPECT_TRUE(fs::exists(Path("sdf/IE011100.TXT")));
    EXPECT_FALSE(fs::exists(Path("sdf/IE011101.TXT")));
}

TEST_F(QuorvelExchangeTest, WrongCommandLines) {
    // No subcommand fails require_subcommand.
    EXPECT_EQ(Run({}), 2);
    // A settings file or a folder that is not there: nothing is written in the current folder.
    EXPECT_EQ(Run({"export", "--ini", Path("nowhere.ini")}), 2);
    fs::remove_all(Path("sdf"));
    EXPECT_EQ(Run({"export", "--ini", Path("app/quorvel-pc.ini")}), 2);
    EXPECT_NE(err.str().find("does not exist"), std::string::npos);
    // xls is outside the IsMember set, so parsing fails before any settings are read.
    EXPECT_EQ(Run({"export", "--formats", "xls"}), 2);
    // 2026 is not a leap year: the date passes the shape checks and is refused.
    EXPECT_EQ(Run({"unify", "--today", "2026-02-29"}), 2);
    EXPECT_EQ(Run({"bogus"}), 2);
}

// The application folder is svq, so the template PRODUTOS.DBF goes there while the imported table
// lands in the dBase folder. The CSV's two CRLF-ended rows are out of order, and the log reports
// both.
TEST_F(QuorvelExchangeTest, ImportIntoTheDbaseFolderWithAnotherApplicationFolder) {
    std::ofstream(Path("csv/PRODUTOS.csv")) << "2,B\r\n1,A\r\n";
    EXPECT_EQ(Run({"import", "--ini", Path("app/quorvel-pc.ini"), "--app-folder", Path("svq")}), 0)
        << out.str();
    EXPECT_TRUE(fs::exists(Path("svq/PRODUTOS.DBF")));
    EXPECT_TRUE(fs::exists(Path("dbf/PRODUTOS.DBF")));
    EXPECT_TRUE(fs::exists(Path("csv/PRODUTOS.bak")));
    EXPECT_NE(out.str().find("   2 registros\n"), std::string::npos);
}

}  // namespace
}  // namespace qpc::cli
