#pragma once
#include <QByteArray>
#include <QImage>

// Decodes one JFIF picture with libjpeg, so the About logo needs no image
// plugin. A grey picture gives Format_Grayscale8, a colour one Format_RGB888.
// Returns a null image when the bytes are no JPEG libjpeg can read, or the
// picture is too large to hold.
QImage DecodeJpeg(const QByteArray& bytes);
