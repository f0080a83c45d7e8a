// QR codes in pictures of any size: an image larger than the decoder's
// bound is scaled down and still read, from a file or from memory.

// ZXing 1.4 takes and gives UTF-8 texts only with this set.
#define ZX_USE_UTF8 1

#include "net/qr_decode.h"

#include "coro_test.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include "test_main.h"

using namespace qv;
using namespace qv::test;

namespace {

const QString kUrl = QStringLiteral("https://example.org/sub?token=large-picture");

// A white picture of `size` with a QR code of `text`, eight pixels a module,
// in its top-left corner.
QImage pictureWithCode(QSize size, const QString &text)
{
    ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
    writer.setMargin(4);
    const ZXing::BitMatrix matrix = writer.encode(text.toStdString(), 0, 0);
    const int scale = 8;
    QImage picture(size, QImage::Format_Grayscale8);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    for (int y = 0; y < matrix.height(); ++y)
        for (int x = 0; x < matrix.width(); ++x)
            if (matrix.get(x, y))
                painter.fillRect(x * scale, y * scale, scale, scale, Qt::black);
    return picture;
}

} // namespace

class TestQrDecode : public QObject {
    Q_OBJECT
private slots:
    void picturesOfAnySize_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("format"); // "" : decoded from memory
        QTest::newRow("small PNG") << QSize(600, 600) << "PNG";
        QTest::newRow("at the bound") << QSize(8192, 400) << "PNG";
        QTest::newRow("wider than the bound, PNG") << QSize(9000, 600) << "PNG";
        QTest::newRow("taller than the bound, JPEG") << QSize(600, 12000) << "JPEG";
        QTest::newRow("wider than the bound, in memory") << QSize(10000, 500) << "";
    }
    void picturesOfAnySize()
    {
        QFETCH(QSize, size);
        QFETCH(QString, format);
        const QImage picture = pictureWithCode(size, kUrl);
        if (format.isEmpty()) {
            QCOMPARE(firstQrCodeText(picture), std::optional<QString>(kUrl));
            return;
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("code.") + format.toLower());
        QVERIFY(picture.save(path, format.toLatin1().constData(), 95));
        QCOMPARE(runTask(readQrCodeFile(path)), std::optional<QString>(kUrl));
    }
};

QV_TEST_GUILESS_MAIN(TestQrDecode)
#include "tst_qr_decode.moc"
