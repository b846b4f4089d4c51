// Activation and deactivation of HotSync support, and whole HotSyncs through the window.
#include <QApplication>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/abertura.h"
#include "app/window_test_fixture.h"
#include "exchange/count_book.h"
#include "exchange/text_util.h"
#include "xbase/cursor/dataset_test_util.h"
#include "xbase/testing_util.h"

namespace qpc {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using kestrel::testing::ReadText;

// Fixture for whole-window flows: a fixed clock, plus a temporary prefix folder laid out with the
// folders and registry file that the conduit check and installer paths resolve against.
class ActivationTest : public WindowFixture {
  protected:
    ActivationTest() {
        // The clock is fixed so that output depending on the time stays the same from run to run.
        clock_.now = {2026, 12, 7, 10, 0, 0, 0};
        prefix_ = prefix_dir_.path().toStdString();
        fs::create_directories(prefix_ + "/drive_c/Pilot");
        fs::create_directories(prefix_ + "/drive_c/windows/system32");
        // The registry file defines the program-files folder; the installer's working folder in
        // the missing-conduit test lies under it.
        std::ofstream(prefix_ + "/system.reg")
            << "WINE REGISTRY Version 2\n\n[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion] 1\n"
               "\"ProgramFilesDir\"=\"C:\\\\Program Files\"\n";
    }

    std::string App() const { return app_dir_.path().toStdString(); }

    // The window, activated for the first time.
    std::unique_ptr<TAbertura> ActivatedWindow() {
        auto control = std::make_unique<ScriptedSyncControl>();
        control_ = control.get();
        auto window = std::make_unique<TAbertura>(std::move(control), settings_, shell_);
        // Settings are redirected after construction but before activation, so the first
        // activation's ReadIni reads the file that WriteSettings wrote.
        settings_.application_folder = App();
        settings_.settings_file = app_dir_.filePath("quorvel-pc.ini").toStdString();
        window->show();
        window->activateWindow();
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value; a window that never activates fails the later expectations instead.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return window;
    }
    static std::vector<std::string> Lines(const TAbertura& w) {
        std::vector<std::string> lines;
        for (const QString& line : w.Memo1->toPlainText().split(QLatin1Char('\n')))
            lines.push_back(line.toStdString());
        return lines;
    }
    static ButtonStates Buttons(const TAbertura& w) {
        return {w.SpeedButton1->isEnabled(), w.BitBtn1->isEnabled(), w.BitBtn2->isEnabled(),
                w.BitBtn3->isEnabled()};
    }
    // Builds a table through a scratch file in the prefix and returns its bytes, ready to be
    // placed on the scripted handheld.
    std::string TableBytes(const std::vector<std::string>& fields,
                           const std::vector<std::vector<std::string>>& rows) {
        return kestrel::testing::TableBytes(prefix_ + "/scratch.dbf", fields, rows);
    }
    void WriteSettings(const std::string& text) {
        std::ofstream(app_dir_.filePath("quorvel-pc.ini").toStdString()) << text;
    }

    kestrel::testing::FixedClock clock_;
    std::string prefix_;
    ScriptedSyncControl* control_ = nullptr;
};

// The log lines of a conduit check that finds the registered conduit. Its first line is also
// counted to see how often the check ran.
const std::vector<std::string> kConduitFound = {
    "> Checando o registro do condutor Satellite Forms...",
    "",
    "> Conduit: SFrmCn52.dll",
    "> Creator: QRVL",
    "> ApplVer: 2.50",
    ""};

TEST_F(ActivationTest, RegisteredConduitLoadsTheSettingsAndActivatesSupport) {
    const std::string dbf = App() + "/dbf";
    fs::create_directories(dbf);
    // The DBF folder differs from the application folder, so Activate creates the exchange tables
    // in both.
    WriteSettings("[DO]\nTXT=N\nSVQ=N\nUNI=Y\n[DIR]\nDBF=" + dbf + "\n");
    auto w = ActivatedWindow();

    std::vector<std::string> expected = {"   Módulo de Suporte à Comunicação de Dados via HotSync®",
                                         ""};
    expected.insert(expected.end(), kConduitFound.begin(), kConduitFound.end());
    for (const char* line : {"> Formato texto CSV configurado para uso!",
                             "> Formato DBF configurado para uso!",
                             "> Contagens descarregadas hoje serão unificadas ao desativar o "
                             "suporte!",
                             "", "> Suporte ativado.", "> Aguardando o acionamento do HotSync® ...",
                             ""})
        expected.push_back(line);
    EXPECT_EQ(Lines(*w), expected);
    for (const std::string& folder : {App(), dbf})
        for (const char* table : {"CONTAGEM.DBF", "PRODUTOS.DBF"})
            EXPECT_TRUE(fs::exists(folder + "/" + table)) << folder << "/" << table;
    EXPECT_TRUE(control_->Enabled());
    EXPECT_EQ(Buttons(*w), (ButtonStates{false, false, true, false}));
    EXPECT_EQ(terminated_, 0);
    EXPECT_TRUE(errors_.isEmpty());

    // Only the first activation runs the check.
    w->hide();
    w->show();
    w->activateWindow();
    QTest::qWait(20);
    const auto lines = Lines(*w);
    // The check's first line appears once: activated_once_ stays set, so later activations skip
    // FormActivate.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kConduitFound[0]), 1);
}

TEST_F(ActivationTest, MissingConduitStartsTheInstallerTwiceAndEndsTheProgram) {
    // With no conduit entry in the user registry, the check fails. FormActivate then sets the
    // conduit-missing buttons, registers the conduit and asks the shell to terminate.
    WriteUserReg("");
    const std::string tool_folder = prefix_ + "/drive_c/Program Files/Satellite Forms Runtime/Palm";
    const std::string library = prefix_ + "/drive_c/windows/system32/SFrmCn52.dll";
    std::ofstream(App() + "/RDKINST.exe") << "tool";
    std::ofstream(library) << "library";
    WriteSettings("[DO]\nUNI=Y\n");
    auto w = ActivatedWindow();

    EXPECT_EQ(errors_, QStringList({"Condutor Satellite Forms 5.2 para aplicações QRVL não "
                                    "registrado."}));
    // The installer is started twice, with different arguments, both times in the tool folder
    // under the program-files folder.
    EXPECT_THAT(started_,
                ElementsAre(Start{App() + "/RDKINST.exe", {"-remstdreg", "-quiet"}, tool_folder},
                            Start{App() + "/RDKINST.exe",
                                  {"-condpath", library, "-crtreg", "QRVL", "-restarths", "-quiet"},
                                  tool_folder}));
    EXPECT_EQ(warnings_, QStringList({"Conduit for Satellite Forms 5.2 applications probably "
                                      "registered.\rYou have to restart this application."}));
    EXPECT_EQ(beeps_, 1);
    EXPECT_EQ(terminated_, 1);
    EXPECT_FALSE(control_->Enabled());
    EXPECT_FALSE(settings_.unify_same_day);  // the settings were never loaded
    // The buttons were idle before, so the conduit-missing state keeps configure enabled and
    // disables the other three.
    EXPECT_EQ(Buttons(*w), (ButtonStates{true, false, false, false}));
    EXPECT_THAT(Lines(*w), Contains("> Conduit for Satellite Forms 5.2 applications probably "
                                    "registered!"));
}

TEST_F(ActivationTest, UnreadableCreatorIsLoggedAndLeavesSupportOff) {
    // The entry has no ApplVer value. The resulting error is logged with "> " as the last line and
    // names Creator; neither termination nor activation follows.
    WriteUserReg(R"([Software\\U.S. Robotics\\Pilot Desktop\\Application0] 1
"Conduit"="SFrmCn52.dll"
"Creator"="QRVL"
)");
    auto w = ActivatedWindow();
    const auto lines = Lines(*w);
    EXPECT_THAT(lines.back(), StartsWith("> "));
    EXPECT_THAT(lines.back(), HasSubstr("Creator"));
    EXPECT_FALSE(control_->Enabled());
    EXPECT_EQ(terminated_, 0);
    EXPECT_TRUE(errors_.isEmpty());
    // The buttons stay idle because the error left FormActivate before it reached SetButtons.
    EXPECT_EQ(Buttons(*w), (ButtonStates{true, true, false, true}));
}

// The whole exchange of one unload through the window, then deactivation with unification.
TEST_F(ActivationTest, UnloadThenDeactivationMatchesTheGoldenLog) {
    WriteSettings("[DO]\nSVQ=N\nUNI=Y\n");
    auto w = ActivatedWindow();
    control_->users = {{1, "Joana", "Joana"}};
    control_->handheld["COMUNICA.DBF"] =
        TableBytes({"OPERACAO;C;1;0", "ARQUIVO;C;12;0"}, {{"D", "CONTAGEM"}});
    control_->handheld["CONTAGEM.DBF"] =
        TableBytes(kestrel::testing::kCountTableFields, {{"0001", "L1", "5"}, {"0002", "L1", "7"}});
    ASSERT_TRUE(control_->RunHotSync("Joana"));
    // A second unload the same day: the handheld asks again and holds new counts.
    control_->handheld["COMUNICA.DBF"] =
        TableBytes({"OPERACAO;C;1;0", "ARQUIVO;C;12;0"}, {{"d", "CONTAGEM"}});
    control_->handheld["CONTAGEM.DBF"] =
        TableBytes(kestrel::testing::kCountTableFields, {{"0003", "L2", "1"}});
    // Both unloads happen on the same day, and the second holds different counts from the first.
    ASSERT_TRUE(control_->RunHotSync("Joana"));
    // With UNI=Y, deactivation runs UnifyDayFiles before returning the buttons to idle.
    QTest::mouseClick(w->BitBtn2, Qt::LeftButton);  // "Desativar"
    EXPECT_EQ(Buttons(*w), (ButtonStates{true, true, false, true}));

    std::string text;
    for (const std::string& line : Lines(*w)) text += line + "\n";
    // Temporary folder paths become placeholders so the golden file matches on any machine; each
    // search resumes where the placeholder was put.
    for (const auto& [from, to] : {std::pair{prefix_, std::string("<prefix>")},
                                   std::pair{App(), std::string("<app>")}})
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
            text.replace(at, from.size(), to);
    const std::string golden = QPC_SOURCE_DIR "/app/testdata/unload_then_deactivation.log";
    // Setting QPC_UPDATE_GOLDEN rewrites the golden file from this run, and the comparison that
    // follows then matches it.
    if (std::getenv("QPC_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << text;
    EXPECT_EQ(text, ReadText(golden));
}

TEST_F(ActivationTest, EngineErrorOfAnEventIsLoggedAndTheNextHotSyncWorks) {
    auto w = ActivatedWindow();
    // Bytes that are not a table make the handler throw. The error is logged right after the line
    // about the received file, and the HotSync still ends with its closing line.
    control_->handheld["COMUNICA.DBF"] = "not a table";
    ASSERT_TRUE(control_->RunHotSync("Joana"));
    const auto lines = Lines(*w);
    const auto received = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("recebido do Palm") != std::string::npos;
    });
    ASSERT_NE(received, lines.end());
    EXPECT_THAT(*(received + 1), StartsWith("> "));
    EXPECT_THAT(*(received + 1), HasSubstr("COMUNICA.DBF"));
    EXPECT_THAT(lines, Contains("> Sincronização encerrada. Aguardando um \"novo\" HotSync® ..."));

    // A valid request table again, with a request the handler does not act on; it logs that no
    // operation was asked for.
    control_->handheld["COMUNICA.DBF"] =
        TableBytes({"OPERACAO;C;1;0", "ARQUIVO;C;12;0"}, {{"X", ""}});
    ASSERT_TRUE(control_->RunHotSync("Joana"));
    EXPECT_THAT(Lines(*w), Contains("> Nenhuma operação solicitada pelo usuário!"));
    // Support stays on after the earlier error, since LoggingErrors only logs it.
    EXPECT_TRUE(control_->Enabled());
}

TEST_F(ActivationTest, CountsLeftUnderAnEarlierVersionsMarkerAreExportedAtActivation) {
    WriteSettings("[DO]\nCSV=N\nDBF=N\nSVQ=N\n");
    kestrel::testing::MakeTable(App() + "/CONTAGEM.DBF", kestrel::testing::kCountTableFields,
                                {{"0009", "L2", "3"}});
    // The earlier version's pending marker makes Activate's ExportWaitingCounts export the
    // leftover count from CONTAGEM.DBF.
    std::ofstream(JoinPath(App(), kOldPendingMarker));
    auto w = ActivatedWindow();
    EXPECT_TRUE(fs::exists(App() + "/IE120701.TXT"));
    // The marker is removed once the counts have been exported.
    EXPECT_FALSE(fs::exists(JoinPath(App(), kOldPendingMarker)));
    EXPECT_THAT(Lines(*w), Contains(HasSubstr("ainda não exportadas")));
}

}  // namespace
}  // namespace qpc
