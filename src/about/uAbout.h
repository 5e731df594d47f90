/*
 * A dialog with no content beyond its own Qt meta-object.
 */
#pragma once
#include <QDialog>

class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr);
};
