/*
 * Wraps event delivery in a try block, so an exception thrown by a handler ends in an error box
 * instead of unwinding through Qt's event loop.
 */
#include "uApplication.h"

#include <exception>

#include "uConstants.h"
#include "uDialogs.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(txt::AppTitle);
    setApplicationDisplayName(txt::AppTitle);
}

void ShowCurrentException() {
    try {
        // Rethrows the exception being handled to sort it by type; with none active, this calls
        // std::terminate.
        throw;
    } catch (const std::exception& e) {
        dialogs::Error(QApplication::activeWindow(), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        dialogs::Error(QApplication::activeWindow(), QStringLiteral("Unknown error"));
    }
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowCurrentException();
        // Tells Qt the event was handled.
        return true;
    }
}
