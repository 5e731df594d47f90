// The libjpeg decoder behind the About logo. JPEGs to decode are made with
// Qt's own writer where it has one, so channel order, row padding and grey
// pictures are checked against known pixels.
#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QtTest>

#include "gui/uJpeg.h"

namespace {
QByteArray Encode(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(100);
    if (!writer.write(image)) return {};
    return bytes;
}

bool Near(QRgb a, QRgb b) {
    const int tol = 12;
    return std::abs(qRed(a) - qRed(b)) <= tol && std::abs(qGreen(a) - qGreen(b)) <= tol &&
           std::abs(qBlue(a) - qBlue(b)) <= tol;
}
}  // namespace

class TestJpeg : public QObject {
    Q_OBJECT
private slots:
    void decodesTheLogoResource() {
        Q_INIT_RESOURCE(resources);
        QFile file(":/donate-logo.jpg");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QImage image = DecodeJpeg(file.readAll());
        QCOMPARE(image.size(), QSize(168, 56));
        QCOMPARE(image.format(), QImage::Format_RGB888);
        QVERIFY(image.pixel(0, 20) != image.pixel(27, 26));  // a picture, not a flat fill
    }

    void colourPicturesKeepTheirPixels() {
        if (!QImageWriter::supportedImageFormats().contains("jpeg")) QSKIP("no JPEG writer to make a fixture");
        // An odd width, so rows are not a multiple of four bytes.
        const QRgb colours[4] = {qRgb(220, 30, 30), qRgb(30, 200, 40), qRgb(20, 40, 210), qRgb(240, 240, 240)};
        QImage source(37, 23, QImage::Format_RGB32);
        for (int y = 0; y < source.height(); ++y)
            for (int x = 0; x < source.width(); ++x)
                source.setPixel(x, y, colours[(x < 18 ? 0 : 1) + (y < 11 ? 0 : 2)]);
        const QImage image = DecodeJpeg(Encode(source));
        QCOMPARE(image.size(), source.size());
        for (const QPoint p : {QPoint(5, 4), QPoint(30, 4), QPoint(5, 19), QPoint(30, 19)})
            QVERIFY2(Near(image.pixel(p), source.pixel(p)), qPrintable(QString::number(image.pixel(p), 16)));
    }

    void greyPicturesStayGrey() {
        if (!QImageWriter::supportedImageFormats().contains("jpeg")) QSKIP("no JPEG writer to make a fixture");
        QImage source(16, 9, QImage::Format_Grayscale8);
        source.fill(0);
        for (int y = 0; y < 9; ++y) std::fill_n(source.scanLine(y) + 8, 8, uchar(200));
        const QImage image = DecodeJpeg(Encode(source));
        QCOMPARE(image.format(), QImage::Format_Grayscale8);
        QCOMPARE(image.size(), QSize(16, 9));
        QVERIFY(std::abs(qGray(image.pixel(2, 4)) - 0) < 12);
        QVERIFY(std::abs(qGray(image.pixel(13, 4)) - 200) < 12);
    }

    void badBytesGiveANullImage() {
        Q_INIT_RESOURCE(resources);
        QFile file(":/donate-logo.jpg");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray jpeg = file.readAll();
        QVERIFY(DecodeJpeg({}).isNull());
        QVERIFY(DecodeJpeg("not a picture at all").isNull());
        QVERIFY(DecodeJpeg(jpeg.left(2)).isNull());    // the start marker alone
        QVERIFY(DecodeJpeg(jpeg.left(120)).isNull());  // cut inside the header
        QByteArray png("\x89PNG\r\n\x1a\n", 8);
        QVERIFY(DecodeJpeg(png + QByteArray(64, '\0')).isNull());
        // Cut inside the picture data: what arrived is shown, full size.
        QCOMPARE(DecodeJpeg(jpeg.left(jpeg.size() * 2 / 3)).size(), QSize(168, 56));
    }
};

QTEST_MAIN(TestJpeg)
#include "test_Jpeg.moc"
