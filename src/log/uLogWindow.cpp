/*
 * A dialog that keeps the first non-null log it is given.
 */
#include "uLogWindow.h"

TfrmLog::TfrmLog(QWidget* parent) : QDialog(parent) {}
void TfrmLog::SetLog(TLog* log) {
    if (Log == nullptr) Log = log;
}
void TfrmLog::RefreshLines() {}
