#pragma once
#include <QDialog>

class TSettings;

// The settings window: the extension filter.
class TfrmSettings : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSettings(QWidget* parent = nullptr);
    void SetSettings(TSettings* settings);

private:
    TSettings* Settings = nullptr;
};
