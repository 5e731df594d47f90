#include "uCopy.h"

TfrmCopyFiles::TfrmCopyFiles(QWidget* parent) : QDialog(parent) {}
