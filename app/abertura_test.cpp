/*
 * Tests the main window through its public controls and slots. They cover the pure mapping from
 * support state to button states, what construction sets up, the log's character limit and its
 * mirror, and refusal to close or configure while support is on. They also cover the logo, the
 * tray icon, BringForward, and reading the settings on the first activation. MakeWindow builds
 * each window on a scripted sync control, then points the settings at the fixture's folder while
 * keeping the program-file paths the constructor wrote for the creation test. The log is read back
 * by splitting the memo's plain text at line breaks.
 */
#include "app/abertura.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <cstdio>
#include <fstream>

#include "app/button_states.h"
#include "app/opcoes.h"
#include "app/version_text.h"
#include "app/window_test_fixture.h"

namespace qpc {
namespace {

// ButtonsFor also receives the previous states, so each case gives them. kConduitMissing keeps
// configure only if it was on before: all_on gives configure true, all_off gives all four false.
TEST(ButtonStates, FollowTheSupportState) {
    const ButtonStates all_on{true, true, true, true}, all_off{};
    struct Case {
        SupportState state;
        ButtonStates from;
        ButtonStates expected;  // configure, activate, deactivate, close
    } cases[] = {
        {SupportState::kIdle, all_off, {true, true, false, true}},
        {SupportState::kActivated, all_on, {false, false, true, false}},
        {SupportState::kConduitMissing, all_on, {true, false, false, false}},
        {SupportState::kConduitMissing, all_off, {false, false, false, false}},
    };
    // The state's number is streamed into the failure message; it is shared by the two
    // conduit-missing cases, so those differ only by their previous states.
    for (const auto& c : cases)
        EXPECT_EQ(ButtonsFor(c.state, c.from), c.expected) << static_cast<int>(c.state);
}

class TAberturaTest : public WindowFixture {
  protected:
    // The window with the fixture's settings file instead of the one beside the test program.
    std::unique_ptr<TAbertura> MakeWindow(std::FILE* mirror = nullptr) {
        // The window takes ownership of the control; the raw pointer kept in control_ stays valid
        // while the window lives.
        auto control = std::make_unique<ScriptedSyncControl>();
        control->SetEnabled(true);  // the window switches it off
        control_ = control.get();
        auto window = std::make_unique<TAbertura>(std::move(control), settings_, shell_, mirror);
        // The constructor has just written this program's folder and settings file into settings_.
        // They are saved for the creation test and then replaced, so later reads and writes stay
        // in the fixture's folder.
        program_folder_ = settings_.application_folder;
        program_settings_ = settings_.settings_file;
        settings_.application_folder = app_dir_.path().toStdString();
        settings_.settings_file = app_dir_.filePath("quorvel-pc.ini").toStdString();
        return window;
    }
    // Field order matches ButtonStates: configure, activate, deactivate, close.
    ButtonStates Buttons(const TAbertura& w) const {
        return {w.SpeedButton1->isEnabled(), w.BitBtn1->isEnabled(), w.BitBtn2->isEnabled(),
                w.BitBtn3->isEnabled()};
    }
    // An empty memo splits into one empty string; the two start-up lines split into the title and
    // an empty string.
    static QStringList Lines(const TAbertura& w) {
        return w.Memo1->toPlainText().split(QLatin1Char('\n'));
    }

    ScriptedSyncControl* control_ = nullptr;
    std::string program_folder_, program_settings_;
};

TEST_F(TAberturaTest, CreationSetsCaptionLogButtonsAndSettingsFile) {
    auto w = MakeWindow();
    EXPECT_EQ(w->windowTitle().toStdString(), "Quorvel PC versão " + VersionText(CurrentVersion()));
    EXPECT_EQ(w->size(), QSize(534, 348));
    EXPECT_EQ(w->minimumSize(), w->maximumSize());  // fixed
    EXPECT_EQ(Lines(*w),
              QStringList({"   Módulo de Suporte à Comunicação de Dados via HotSync®", ""}));
    EXPECT_TRUE(w->Memo1->isReadOnly());
    EXPECT_FALSE(control_->Enabled());
    EXPECT_EQ(Buttons(*w), (ButtonStates{true, true, false, true}));
    EXPECT_EQ(w->SpeedButton1->toolTip(), "Configurar");
    EXPECT_TRUE(w->SpeedButton1->autoRaise());
    EXPECT_EQ(w->Image2->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(w->TrayIcon->toolTip(), "Quorvel PC");
    EXPECT_EQ(QStringList({w->BitBtn1->text(), w->BitBtn2->text(), w->BitBtn3->text()}),
              QStringList({"Ativar", "Desativar", "Fechar"}));

    const QString program = QCoreApplication::applicationFilePath();
    EXPECT_EQ(program_folder_, QFileInfo(program).absolutePath().toStdString());
    EXPECT_EQ(program_settings_, program.toStdString() + ".ini");  // "app_tests" has no extension

    // Both cursors start closed, shared and untranslated; the defaults of a cursor differ.
    for (kestrel::TKestrelDataSet* data_set : {&w->KestrelDataSet1(), &w->DBF()}) {
        // Construction only configures the cursors; neither is opened.
        EXPECT_FALSE(data_set->Active());
        EXPECT_FALSE(data_set->Exclusive());
        EXPECT_FALSE(data_set->AutoFlush());
        EXPECT_FALSE(data_set->UseDeleted());
        EXPECT_FALSE(data_set->TranslateASCII());
        EXPECT_EQ(data_set->LargeIntegerAs(), kestrel::TxbIntFields::asInteger);
        EXPECT_EQ(data_set->LockProtocol(), kestrel::TxbLokProtocol::Default);
        EXPECT_EQ(data_set->UserID(), 0u);
    }
}

TEST_F(TAberturaTest, LogDropsOldestLinesBeyond8192CharactersAndMirrorsEveryLine) {
    std::FILE* mirror = std::tmpfile();
    auto w = MakeWindow(mirror);
    std::vector<std::string> appended = {"   Módulo de Suporte à Comunicação de Dados via HotSync®",
                                         ""};
    // Checking after every append tests Memo1Change's trimming at each step, not only once the
    // loop is done.
    for (int i = 0; i < 300; ++i) {
        // Lines of different lengths, with accents, so the limit is met at odd places.
        std::string line = "> Arquivo " + std::to_string(i) + " ção " + std::string(i % 37, 'x');
        appended.push_back(line);
        w->log().Append(line);
        ASSERT_LE(w->Memo1->toPlainText().size(), kLogCharacterLimit) << i;
    }
    w->log().Append("");
    appended.push_back("");

    // The expected log: the newest lines whose text, joined by line breaks, fits the limit.
    QStringList expected;
    // Starting at -1 lets the first line count no separator. For lines "ab" then "c": -1+1+2 = 2,
    // then 2+1+1 = 4, the length of "ab\nc".
    qsizetype length = -1;
    for (auto it = appended.rbegin(); it != appended.rend(); ++it) {
        const QString line = QString::fromStdString(*it);
        // Stops at the first line that does not fit, because trimming drops whole lines from the
        // oldest end; a shorter line further back is not taken.
        if (length + 1 + line.size() > kLogCharacterLimit) break;
        length += 1 + line.size();
        expected.prepend(line);
    }
    EXPECT_EQ(Lines(*w), expected);
    // Guards against the comparison passing on an almost empty log.
    EXPECT_GT(expected.size(), 100);

    std::rewind(mirror);
    std::string mirrored;
    for (int c; (c = std::fgetc(mirror)) != EOF;) mirrored += static_cast<char>(c);
    std::fclose(mirror);
    std::string all;
    for (const auto& line : appended) all += line + "\n";
    EXPECT_EQ(mirrored, all);  // the terminal keeps everything
}

// The oversized line is removed whole, leaving an empty document, so memo_has_lines_ is reset. The
// next line goes into the empty first block rather than after a blank line.
TEST_F(TAberturaTest, OneLineLongerThanTheLimitEmptiesTheLog) {
    auto w = MakeWindow();
    w->log().Append(std::string(kLogCharacterLimit + 1, 'a'));
    EXPECT_EQ(w->Memo1->toPlainText(), "");
    w->log().Append("");  // an empty first line is still a line
    w->log().Append("> depois");
    EXPECT_EQ(Lines(*w), QStringList({"", "> depois"}));
}

TEST_F(TAberturaTest, ActivatedSupportRefusesClosingAndOptions) {
    auto w = MakeWindow();
    TOpcoes options(settings_, shell_, w.get());
    w->SetOptionsDialog(&options);
    w->show();

    QTest::mouseClick(w->BitBtn1, Qt::LeftButton);  // "Ativar"
    EXPECT_TRUE(control_->Enabled());
    EXPECT_EQ(Buttons(*w), (ButtonStates{false, false, true, false}));

    // closeEvent ignores the event while the control is enabled, so close() returns false and the
    // shell beeps once.
    EXPECT_FALSE(w->close());
    EXPECT_EQ(beeps_, 1);
    EXPECT_TRUE(w->isVisible());

    // The options stay shut; should they open anyway, the guard below closes them.
    bool opened = false;
    // Had SpeedButton1Click opened the dialog, its exec would block the test; the timer then
    // rejects it from inside that event loop.
    QTimer::singleShot(300, [&] {
        if (QApplication::activeModalWidget() == &options) opened = true, options.reject();
    });
    w->SpeedButton1Click();
    QTest::qWait(400);
    EXPECT_FALSE(opened);

    QTest::mouseClick(w->BitBtn2, Qt::LeftButton);  // "Desativar"
    EXPECT_FALSE(control_->Enabled());
    EXPECT_EQ(Buttons(*w), (ButtonStates{true, true, false, true}));

    // Now "Configurar" opens the options modally.
    QTimer::singleShot(0, [&] {
        // This runs inside exec's event loop, where the dialog is the active modal widget; the
        // cancel click ends exec with Rejected.
        opened = QApplication::activeModalWidget() == &options;
        QTest::mouseClick(options.BitBtn2, Qt::LeftButton);  // "Cancelar"
    });
    QTest::mouseClick(w->SpeedButton1, Qt::LeftButton);
    EXPECT_TRUE(opened);
    EXPECT_EQ(options.result(), QDialog::Rejected);

    // With support off, closeEvent hides the tray icon and accepts. beeps_ still at 1 shows that
    // no further beep came.
    QTest::mouseClick(w->BitBtn3, Qt::LeftButton);  // "Fechar"
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(w->TrayIcon->isVisible());
    EXPECT_EQ(beeps_, 1);
}

TEST_F(TAberturaTest, LogoOpensTheWebSiteAndMinimizesOnlyWhenSupportIsOff) {
    auto w = MakeWindow();
    w->show();
    // While the control is enabled, Image2Click opens the site but does not minimize.
    control_->SetEnabled(true);
    QTest::mouseClick(w->Image2, Qt::LeftButton);
    EXPECT_FALSE(w->isMinimized());
    control_->SetEnabled(false);
    QTest::mouseClick(w->Image2, Qt::LeftButton);
    // changeEvent queues the hide with a zero-delay timer, so a short wait lets it run.
    QTest::qWait(10);
    // Offscreen there is no notification area, so the window stays minimized instead of hiding.
    EXPECT_TRUE(w->isMinimized() || w->isHidden());
    // Both clicks open the site, whether support was on or off.
    EXPECT_EQ(opened_, QStringList({kMakerWebSite, kMakerWebSite}));
}

TEST_F(TAberturaTest, TrayClickShowsTheHiddenWindowAndSecondStartBringsItForward) {
    auto w = MakeWindow();
    w->hide();
    // MiddleClick is neither Trigger nor Context, so TrayIconActivated returns at once.
    w->TrayIconActivated(QSystemTrayIcon::MiddleClick);
    EXPECT_TRUE(w->isHidden());
    w->TrayIconActivated(QSystemTrayIcon::Context);  // right button
    EXPECT_TRUE(w->isVisible());
    w->hide();
    w->TrayIconActivated(QSystemTrayIcon::Trigger);  // left button
    EXPECT_TRUE(w->isVisible());

    w->showMinimized();
    w->BringForward();
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->isMinimized());
}

TEST_F(TAberturaTest, FirstActivationLoadsTheSettings) {
    // The file is written before the window exists. The constructor does not read it, as the next
    // check shows; only FormActivate on the first activation calls ReadIni.
    std::ofstream(settings_.settings_file) << "[DO]\nTXT=N\nUNI=Y\n";
    auto w = MakeWindow();
    EXPECT_TRUE(settings_.use_csv == false && settings_.use_sdf == false);  // not loaded yet
    w->show();
    w->activateWindow();
    // Activation delivers the ActivationChange event to changeEvent, which runs FormActivate once.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    EXPECT_FALSE(settings_.use_sdf);
    // Keys the file leaves out yield the values asserted here: CSV on, and the DBF folder equal to
    // the application folder.
    EXPECT_TRUE(settings_.use_csv);
    EXPECT_TRUE(settings_.unify_same_day);
    EXPECT_EQ(settings_.dbase_folder, settings_.application_folder);
}

}  // namespace
}  // namespace qpc
