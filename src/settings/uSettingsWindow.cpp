#include "uSettingsWindow.h"

TfrmSettings::TfrmSettings(QWidget* parent) : QDialog(parent) {}
