/*
 * Shows a fixed-size window that fits itself to its texts and opens a web address when the link or
 * logo is clicked.
 */
#pragma once
#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

// The about window: name, version, the maker's site and the donation logo.
class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void ShowLinkColour();
    void FitToContents();
    void lblUrlClick();
    void imPayPalLogoClick();

    QFrame* pnlInfo = nullptr;
    QLabel* lblProgramName = nullptr;
    QLabel* lblVisit1 = nullptr;
    // Null until the constructor makes it; changeEvent tests for that, as an event may come
    // earlier.
    QLabel* lblUrl = nullptr;
    QLabel* lblVisit2 = nullptr;
    QLabel* lblDonate = nullptr;
    QLabel* imPayPalLogo = nullptr;
    QPushButton* btnOk = nullptr;
};
