#include "gui/common/uApplication.h"

#include <QIcon>
#include <exception>

#include "resources/uWindowTexts.h"
#include "gui/common/uDialogs.h"

// The resources live in a static library: registered by hand.
static void LoadResources() { Q_INIT_RESOURCE(resources); }

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    LoadResources();
    setWindowIcon(QIcon(QStringLiteral(":/trackferry.png")));
    // No display name: the platform would append it to every caption, and
    // the main window's caption is exactly what UpdateStatus makes it.
    setApplicationName(txt::AppTitle);
}

void ShowCurrentException() {
    try {
        throw;
    } catch (const std::exception& e) {
        dialogs::Error(QApplication::activeWindow(), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        dialogs::Error(QApplication::activeWindow(), QString::fromUtf8(txt::UnknownError));
    }
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowCurrentException();
        return true;
    }
}
