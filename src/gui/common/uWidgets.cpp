#include "gui/common/uWidgets.h"

#include <QFile>
#include <QRect>
#include <QScreen>
#include <QWidget>

QString Text(const char* text) { return QString::fromUtf8(text); }

QString FromBytes(std::string_view bytes) {
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string ToBytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

void CentreOnScreen(QWidget* window) {
    if (QScreen* screen = window->screen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
}
