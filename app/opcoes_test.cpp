#include "app/opcoes.h"

#include <QLabel>
#include <QTest>

#include <fstream>
#include <sstream>

#include "app/window_test_fixture.h"
#include "platform/ini_file.h"

namespace qpc {
namespace {

class TOpcoesTest : public WindowFixture {
  protected:
    // The fixture base and its settings_ and shell_ are built before dialog_, so the references
    // the dialog keeps point at live objects.
    TOpcoesTest() : dialog_(settings_, shell_, nullptr) {}

    void WriteSettings(const std::string& text) {
        // Binary mode keeps the bytes exactly as given, which the exact text comparisons rely on.
        // ReadIni follows because the dialog loads from the values, not the file.
        std::ofstream(settings_.settings_file, std::ios::binary) << text;
        ReadIni(settings_);
    }
    std::string SettingsText() const {
        std::ifstream in(settings_.settings_file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void Open() {
        dialog_.show();
        // Waiting for exposure ensures showEvent has loaded the controls before any assertion.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog_));
    }
    void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    TOpcoes dialog_;
};

TEST_F(TOpcoesTest, ShowsTheDesignedControls) {
    EXPECT_EQ(dialog_.windowTitle().toStdString(), "Opções");
    EXPECT_EQ(dialog_.size(), QSize(388, 302));
    EXPECT_EQ(dialog_.GroupBox1->title().toStdString(), " Configure o repositório de arquivos ");
    const QStringList labels = {"Standard Data Format (*.txt)", "Comma Separated Value (*.csv)",
                                "dBase V (*.dbf)", "Inventário SAVE Quadrant"};
    for (std::size_t i = 0; i < kFormatCount; ++i) {
        auto* label = qobject_cast<QLabel*>(
            dialog_.GroupBox1->findChildren<QLabel*>().at(static_cast<qsizetype>(i)));
        EXPECT_EQ(label->text(), labels[static_cast<qsizetype>(i)]);
        EXPECT_EQ(label->buddy(), dialog_.LabeledEdits[i]);
        // toStdString: Qt 6.4 compares a long non-ASCII text with a char literal wrongly.
        EXPECT_EQ(dialog_.CheckBoxes[i]->text().toStdString(), "NÃO usar este tipo de arquivo");
        EXPECT_EQ(dialog_.CheckBoxes[i]->palette().color(QPalette::WindowText), QColor(0xd0, 0, 0));
        EXPECT_EQ(dialog_.SpeedButtons[i]->toolTip(), "Procurar");
    }
    EXPECT_EQ(dialog_.CheckBox5->text().toStdString(),
              "Unificar arquivos de contagens descarregados no mesmo dia");
    EXPECT_EQ(QStringList({dialog_.BitBtn4->text(), dialog_.BitBtn1->text(),
                           dialog_.BitBtn2->text(), dialog_.BitBtn3->text()}),
              QStringList({"Configuração padrão", "OK", "Cancelar", "Aplicar"}));
    EXPECT_TRUE(dialog_.BitBtn1->isDefault());
    EXPECT_TRUE(dialog_.Button1->isHidden());
}

TEST_F(TOpcoesTest, OpeningLoadsTheSettingsAndAnyChangeEnablesAplicar) {
    // TXT has no key, so row 0 is used and its folder falls back to the application folder. CSV=N
    // checks row 1's "NÃO usar" box.
    WriteSettings("[DO]\nCSV=N\nUNI=Y\n[DIR]\nDBF=/dados\n");
    Open();
    EXPECT_FALSE(dialog_.CheckBoxes[0]->isChecked());
    EXPECT_TRUE(dialog_.CheckBoxes[1]->isChecked());
    EXPECT_EQ(dialog_.LabeledEdits[0]->text().toStdString(), settings_.application_folder);
    EXPECT_EQ(dialog_.LabeledEdits[2]->text(), "/dados");
    EXPECT_TRUE(dialog_.CheckBox5->isChecked());
    EXPECT_FALSE(dialog_.BitBtn3->isEnabled());

    Click(dialog_.CheckBoxes[3]);
    EXPECT_TRUE(dialog_.BitBtn3->isEnabled());
    Click(dialog_.BitBtn3);  // "Aplicar": written, reloaded, disabled again
    EXPECT_FALSE(dialog_.BitBtn3->isEnabled());
    EXPECT_FALSE(settings_.use_save_quadrant);
    // Only the changed key SVQ=N is added under [DO]. The existing keys and the [DIR] entry stay.
    EXPECT_EQ(SettingsText(), "[DO]\nCSV=N\nUNI=Y\nSVQ=N\n\n\n[DIR]\nDBF=/dados\n");

    QTest::keyClicks(dialog_.LabeledEdits[0], "/x");
    EXPECT_TRUE(dialog_.BitBtn3->isEnabled());
    Click(dialog_.BitBtn2);  // "Cancelar": nothing more written
    EXPECT_EQ(dialog_.result(), QDialog::Rejected);
    EXPECT_EQ(SettingsText(), "[DO]\nCSV=N\nUNI=Y\nSVQ=N\n\n\n[DIR]\nDBF=/dados\n");

    Open();  // the next showing reloads from the values
    EXPECT_EQ(dialog_.LabeledEdits[0]->text().toStdString(), settings_.application_folder);
    EXPECT_FALSE(dialog_.BitBtn3->isEnabled());
}

TEST_F(TOpcoesTest, OkWritesEvenWithoutChangesAndCloses) {
    WriteSettings("[DO]\nTXT=n\nDBF=N\n");
    Open();
    ASSERT_FALSE(dialog_.BitBtn3->isEnabled());
    // OK writes even though Aplicar is disabled.
    Click(dialog_.BitBtn1);
    EXPECT_EQ(dialog_.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog_.isVisible());
    EXPECT_EQ(SettingsText(), "[DO]\nDBF=N\n");  // "n" meant "use": the key goes
}

TEST_F(TOpcoesTest, DefaultConfigurationAsksFirstThenOkWritesIt) {
    WriteSettings("[DO]\nTXT=N\nUNI=Y\n[DIR]\nCSV=/b\n");
    Open();
    // A No answer must leave every control as loaded and Aplicar disabled, though the beep still
    // sounds.
    answer_yes_ = false;
    Click(dialog_.BitBtn4);
    EXPECT_EQ(beeps_, 1);
    EXPECT_EQ(questions_, QStringList({"Selecionar a configuração padrão?"}));
    EXPECT_TRUE(dialog_.CheckBoxes[0]->isChecked());
    EXPECT_FALSE(dialog_.BitBtn3->isEnabled());

    answer_yes_ = true;
    Click(dialog_.BitBtn4);
    EXPECT_EQ(beeps_, 2);
    for (std::size_t i = 0; i < kFormatCount; ++i) {
        // The default uses every format but SAVE Quadrant, with every folder set to the
        // application folder.
        EXPECT_EQ(dialog_.CheckBoxes[i]->isChecked(), i == 3);
        EXPECT_EQ(dialog_.LabeledEdits[i]->text().toStdString(), settings_.application_folder);
    }
    EXPECT_FALSE(dialog_.CheckBox5->isChecked());
    EXPECT_TRUE(dialog_.BitBtn3->isEnabled());
    EXPECT_TRUE(dialog_.CheckBox5->isEnabled());
    EXPECT_TRUE(settings_.unify_same_day);  // nothing written yet

    Click(dialog_.BitBtn1);
    // After OK only SVQ=N is left. The TXT, UNI and CSV folder keys are gone because they now
    // match the defaults.
    EXPECT_EQ(SettingsText(), "[DO]\nSVQ=N\n\n\n[DIR]\n");
    EXPECT_FALSE(settings_.unify_same_day);
}

TEST_F(TOpcoesTest, BrowseStartsAtAnExistingFolderAndFillsTheEdit) {
    QTemporaryDir other;
    WriteSettings("[DIR]\nCSV=/nao/existe\nSVQ=" + other.path().toStdString() + "\n");
    Open();
    // A cancelled chooser leaves the edit and Aplicar untouched.
    chosen_folder_ = std::nullopt;  // cancel
    Click(dialog_.SpeedButtons[1]);
    EXPECT_EQ(dialog_.LabeledEdits[1]->text(), "/nao/existe");
    EXPECT_FALSE(dialog_.BitBtn3->isEnabled());

    chosen_folder_ = other.path();
    Click(dialog_.SpeedButtons[3]);
    EXPECT_EQ(dialog_.LabeledEdits[3]->text(), other.path());
    Click(dialog_.SpeedButtons[0]);
    EXPECT_EQ(dialog_.LabeledEdits[0]->text(), other.path());
    EXPECT_TRUE(dialog_.BitBtn3->isEnabled());

    const QString app = QString::fromStdString(settings_.application_folder);
    // Each call is recorded as title|start. Row 1's folder does not exist, so its chooser starts
    // nowhere. Rows 3 and 0 start at their edits' existing folders.
    EXPECT_EQ(
        chooser_calls_,
        QStringList({"Selecione o repositório de arquivos texto\rCSV - Comma Separated Value|",
                     "Selecione o repositório de arquivos texto formato\rInvetário SAVE "
                     "Quadrant|" +
                         other.path(),
                     "Selecione o repositório de arquivos texto\rSDF - Standard Data "
                     "Format|" +
                         app}));
}

TEST_F(TOpcoesTest, WriteFailureIsShownAndKeepsTheDialogOpen) {
    // The folder "falta" does not exist, so the write fails. ReadIni then loads the defaults,
    // where unify_same_day is false.
    settings_.settings_file = app_dir_.filePath("falta/quorvel-pc.ini").toStdString();
    ReadIni(settings_);
    Open();
    Click(dialog_.CheckBox5);
    Click(dialog_.BitBtn1);
    ASSERT_EQ(errors_.size(), 1);
    EXPECT_TRUE(errors_[0].contains(QString::fromStdString(settings_.settings_file)))
        << errors_[0].toStdString();
    EXPECT_TRUE(dialog_.isVisible());
    EXPECT_TRUE(dialog_.BitBtn3->isEnabled());
    // The value stays false because a failed write leaves the settings values unchanged.
    EXPECT_FALSE(settings_.unify_same_day);
}

}  // namespace
}  // namespace qpc
