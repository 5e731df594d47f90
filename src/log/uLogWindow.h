#pragma once
#include <QDialog>

class TfrmLog : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLog(QWidget* parent = nullptr);
};
