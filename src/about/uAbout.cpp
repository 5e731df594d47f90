/*
 * Hands the parent to QDialog; a parent given here deletes the dialog.
 */
#include "uAbout.h"

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent) {}
