/*
 * Keeps the first non-null settings pointer; later calls change nothing.
 */
#include "uSettingsWindow.h"

TfrmSettings::TfrmSettings(QWidget* parent) : QDialog(parent) {}
void TfrmSettings::SetSettings(TSettings* settings) {
    if (Settings == nullptr) Settings = settings;
}
