/*
 * Stores the objects and the mode the copy window is given; it owns none of them.
 */
#include "uCopy.h"

TfrmCopyFiles::TfrmCopyFiles(QWidget* parent) : QDialog(parent) {}
void TfrmCopyFiles::SetLog(TLog* log) {
    // The first non-null log stays; the other setters replace.
    if (Log == nullptr) Log = log;
}
void TfrmCopyFiles::SetAudioFiles(TAudioFiles* audioFiles) { AudioFiles = audioFiles; }
void TfrmCopyFiles::SetTarget(TTarget* target) { Target = target; }
void TfrmCopyFiles::SetUnattended(bool value) { Unattended = value; }
