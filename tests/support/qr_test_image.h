#pragma once
// A QR code image for tests that pick an image (ZXing comes with the net layer).

#include <QDir>
#include <QImage>
#include <QString>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <string>

namespace qv::test {

// A QR code of `text`, four pixels a module, written as PNG into `dir`.
inline QString writeQrPng(const QString &dir, const std::string &text)
{
    ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
    writer.setMargin(4);
    const ZXing::BitMatrix matrix = writer.encode(text, 0, 0);
    const int scale = 4;
    QImage image(matrix.width() * scale, matrix.height() * scale, QImage::Format_Grayscale8);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, matrix.get(x / scale, y / scale) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    const QString path = QDir(dir).filePath(QStringLiteral("qr%1.png").arg(qHash(QByteArray::fromStdString(text))));
    image.save(path, "PNG");
    return path;
}

} // namespace qv::test
