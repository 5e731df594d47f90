#pragma once
// Small helpers every window shares.
#include <QColor>
#include <QLabel>
#include <QString>
#include <string>
#include <string_view>

class QPalette;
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

// Contrast of two colours as the accessibility guidelines define it: 1 for
// equal colours, 21 for black on white; 4.5 reads well as body text.
double ContrastRatio(const QColor& a, const QColor& b);
// The palette's link colour, lightened or darkened until it reads well on
// the palette's window colour (a dark theme often keeps the light one's
// dark blue).
QColor ReadableLinkColour(const QPalette& palette);

// A label whose text, when wider than the label, is shortened in the middle
// with "…"; its tooltip holds what the text stands for in full.
class TElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    void SetFullText(const QString& text, const QString& toolTip);
    const QString& FullText() const { return Full; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Elide();
    QString Full;
};
