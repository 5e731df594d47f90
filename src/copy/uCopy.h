#pragma once
#include <QDialog>

class TfrmCopyFiles : public QDialog {
    Q_OBJECT
public:
    explicit TfrmCopyFiles(QWidget* parent = nullptr);
};
