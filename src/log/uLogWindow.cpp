#include "uLogWindow.h"

TfrmLog::TfrmLog(QWidget* parent) : QDialog(parent) {}
