#pragma once
// Small helpers every window shares.
#include <QString>
#include <string>
#include <string_view>

class QWidget;

// A program text (uWindowTexts) for a widget.
QString Text(const char* text);
// 8-bit text as held by the core (paths, log lines) for display; the bytes
// themselves stay in the core untouched.
QString FromBytes(std::string_view bytes);
// A path the user chose, as the bytes the file system knows it by.
std::string ToBytes(const QString& path);
// Opens a window centred on the screen rather than over its parent.
void CentreOnScreen(QWidget* window);
