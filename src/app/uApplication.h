#pragma once
#include <QApplication>

// An error that leaves any event handler is shown in the error box and the
// program goes on with the next event.
class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Shows the error box for the exception being handled (call inside catch).
void ShowCurrentException();
