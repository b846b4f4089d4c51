#pragma once
// The options dialog TOpcoes: the repository formats, their folders and same-day unification.
// Each showing loads the controls from the settings values; "Aplicar" and "OK" write them through
// ApplyOptions (settings/settings_file.h). Desktop requests go through ShellActions.

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <array>

#include "app/shell_actions.h"
#include "settings/settings_file.h"

namespace qpc {

inline constexpr int kOptionsWidth = 388;
inline constexpr int kOptionsHeight = 302;

// One row of the repository group: the edit's label and the folder chooser's title (two lines).
struct RepositoryRow {
    const char* label;
    const char* browse_title;
};
inline constexpr std::array<RepositoryRow, kFormatCount> kRepositoryRows = {{
    {"Standard Data Format (*.txt)",
     "Selecione o repositório de arquivos texto\rSDF - Standard Data Format"},
    {"Comma Separated Value (*.csv)",
     "Selecione o repositório de arquivos texto\rCSV - Comma Separated Value"},
    {"dBase V (*.dbf)", "Selecione o repositório de arquivos\rDBF - dBase V"},
    {"Inventário SAVE Quadrant",
     "Selecione o repositório de arquivos texto formato\rInvetário SAVE Quadrant"},
}};

class TOpcoes : public QDialog {
    Q_OBJECT
  public:
    TOpcoes(SettingsValues& settings, ShellActions& shell, QWidget* owner);

    // Controls, named as in the dialog's design; index 0 is row 1.
    QGroupBox* GroupBox1 = nullptr;
    std::array<QLineEdit*, kFormatCount> LabeledEdits{};
    std::array<QCheckBox*, kFormatCount> CheckBoxes{};
    std::array<QToolButton*, kFormatCount> SpeedButtons{};
    QCheckBox* CheckBox5 = nullptr;
    QPushButton* BitBtn1 = nullptr;  // "OK"
    QPushButton* BitBtn2 = nullptr;  // "Cancelar"
    QPushButton* BitBtn3 = nullptr;  // "Aplicar"
    QPushButton* BitBtn4 = nullptr;  // "Configuração padrão"
    QPushButton* Button1 = nullptr;  // hidden; closes with the OK result

  public slots:
    void FormActivate();
    void AnyChange();
    // "Aplicar"; false when the settings file could not be written (the user was told).
    bool BitBtn3Click();
    void BitBtn1Click();
    void BitBtn4Click();
    void SpeedButtonClick(std::size_t row);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void CreateRepositoryGroup();
    void CreateButtons();
    OptionsControls ReadControls() const;
    void ShowControls(const OptionsControls& controls);

    SettingsValues& settings_;
    ShellActions& shell_;
};

}  // namespace qpc
