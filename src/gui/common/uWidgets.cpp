/*
 * Converts text between the core's bytes and Qt, centres windows, finds a readable link colour and
 * keeps a label's text within its width. The link colour is found by mixing and measuring the
 * contrast after each step; the label cuts its kept full text anew on every resize.
 */
#include "gui/common/uWidgets.h"

#include <QFile>
#include <QFontMetrics>
#include <QPalette>
#include <QRect>
#include <QResizeEvent>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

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

namespace {
double Luminance(const QColor& c) {
    auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}
}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    // Ordered by max and min, so the arguments may be swapped; black on white is 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableLinkColour(const QPalette& palette) {
    constexpr double kReadable = 4.5;
    const QColor background = palette.color(QPalette::Window);
    const QColor link = palette.color(QPalette::Link);
    // Towards white on a dark window, towards black on a light one, in
    // small steps so the colour stays a link's colour.
    const QColor end = Luminance(background) < 0.18 ? QColor(Qt::white) : QColor(Qt::black);
    // Step 0 tries the link colour unchanged, step 20 the end colour, which passes on either side
    // of 0.18: there white gives 1.05 / 0.23, about 4.57, and black 0.23 / 0.05 = 4.6.
    for (int step = 0; step <= 20; ++step) {
        const double t = step / 20.0;
        const QColor mixed = QColor::fromRgbF(static_cast<float>(link.redF() + (end.redF() - link.redF()) * t),
                                              static_cast<float>(link.greenF() + (end.greenF() - link.greenF()) * t),
                                              static_cast<float>(link.blueF() + (end.blueF() - link.blueF()) * t));
        if (ContrastRatio(mixed, background) >= kReadable) return mixed;
    }
    return end;
}

void TElidedLabel::SetFullText(const QString& text, const QString& toolTip) {
    Full = text;
    setToolTip(toolTip);
    Elide();
}

void TElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Elide();
}

void TElidedLabel::Elide() {
    const QString shown = fontMetrics().elidedText(Full, Qt::ElideMiddle, contentsRect().width());
    // Setting a text makes the layout measure again, which can resize the label and come back
    // here; an unchanged text stops that round.
    if (text() != shown) setText(shown);
}
