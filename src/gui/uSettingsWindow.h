#pragma once
#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TSettings;

// The settings window: the target profile, the play order, the extension
// filter and the playlist on the target.
class TfrmSettings : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSettings(QWidget* parent = nullptr);
    // Keeps the first settings handed in.
    void SetSettings(TSettings* settings);
    void RefreshSettings();

    bool IsDirty() const { return Dirty; }

    // Every way of closing ends here, so unsaved edits are asked about once.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The constructor's steps: the rows, the buttons and their tab order,
    // what each control does, and the layout.
    void CreateRows();
    void CreateButtons();
    void ConnectCommands();
    void LayOut();
    void FormCreate();
    void btnDefaultClick();
    void btnSaveClick();
    void btnCloseClick();
    void MakeDirty();
    // Hands the edit box's text, the check box, the profile and a play order
    // the user chose to the settings and writes the ini file; a failure (a
    // profile that cannot be had, an ini that cannot be written) is shown
    // and false returned.
    bool SaveEdits();
    // The profiles to choose from, and the settings' own shown.
    void FillProfiles();
    // The settings' play order shown; a name not known shows as the
    // profile's order.
    void ShowPlayOrder();
    void ShowChoice();
    void PlayOrderChosen();
    // The same for the levelling.
    void ShowLevel();
    // The list in force for the profile chosen in the row above, while the
    // user has not typed a filter of his own.
    void ShowFilterInForce();

    bool Dirty = false;
    // Only a choice of the user's is saved, so a value not known stays in
    // the ini while the row is left alone.
    bool PlayOrderChanged = false;
    bool LevelChanged = false;
    bool ChoiceChanged = false;
    // The edit box holds what the user typed (or the default he asked
    // for), not only the list in force that the window showed.
    bool FilterEdited = false;
    TSettings* Settings = nullptr;

    QLabel* lblTargetPlays = nullptr;
    QComboBox* cbTargetPlays = nullptr;
    QLabel* lblPlayOrder = nullptr;
    QComboBox* cbPlayOrder = nullptr;
    QLabel* lblLevel = nullptr;
    QComboBox* cbLevel = nullptr;
    QLabel* lblChoose = nullptr;
    QComboBox* cbChoose = nullptr;
    QLabel* lblFilterFiles = nullptr;
    QLineEdit* edFilterFiles = nullptr;
    QCheckBox* cbWritePlaylist = nullptr;
    QPushButton* btnDefault = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnClose = nullptr;
};
