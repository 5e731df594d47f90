#pragma once
#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TSettings;

// The settings window: the extension filter and the playlist on the target.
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
    void FormCreate();
    void btnDefaultClick();
    void btnSaveClick();
    void btnCloseClick();
    void MakeDirty();
    // Hands the edit box's text and the check box to the settings and writes
    // the ini file; a failure is shown and false returned.
    bool SaveEdits();

    bool Dirty = false;
    TSettings* Settings = nullptr;

    QLabel* lblFilterFiles = nullptr;
    QLineEdit* edFilterFiles = nullptr;
    QCheckBox* cbWritePlaylist = nullptr;
    QPushButton* btnDefault = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnClose = nullptr;
};
