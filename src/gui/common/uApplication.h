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

// Runs an event handler; an error leaving it is shown in the error box right
// here, so it never unwinds through the toolkit's own frames (which are not
// written for it and would leak). notify() stays as the last net.
template <class Handler>
void RunHandler(Handler&& handler) {
    try {
        handler();
    } catch (...) {
        ShowCurrentException();
    }
}
