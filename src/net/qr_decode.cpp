// ZXing 1.4 returns UTF-8 texts only with this set (otherwise wide strings
// and a deprecation note on every include).
#define ZX_USE_UTF8 1

#include "net/qr_decode.h"

#include "model/one_shot.h"

#include <QImageReader>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <ZXing/ReadBarcode.h>

namespace qv {

namespace {
// A picked image is user data: a larger one is scaled down to this size
// before decoding, which bounds what the decoder's passes allocate. Reading
// the file itself stays under Qt's image allocation limit.
constexpr int kMaxImageSide = 8192;
constexpr std::chrono::seconds kDecodeLimit{60};

QCoro::Task<std::optional<QString>> awaitDecode(QFuture<std::optional<QString>> future)
{
    co_return co_await future;
}

// The size `size` is brought down to, keeping its proportions; itself when
// it fits.
QSize boundedSize(QSize size)
{
    if (size.width() <= kMaxImageSide && size.height() <= kMaxImageSide)
        return size;
    return size.scaled(kMaxImageSide, kMaxImageSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}
} // namespace

std::optional<QString> firstQrCodeText(const QImage &image)
{
    if (image.isNull())
        return std::nullopt;
    const QSize bounded = boundedSize(image.size());
    const QImage gray = (bounded == image.size() ? image
                                                 : image.scaled(bounded, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))
                            .convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                int(gray.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    const ZXing::Results results = ZXing::ReadBarcodes(view, hints);
    for (const auto &result : results) {
        if (result.isValid() && result.format() == ZXing::BarcodeFormat::QRCode) {
            const std::string text = result.text();
            return QString::fromUtf8(text.data(), qsizetype(text.size()));
        }
    }
    return std::nullopt;
}

std::optional<QString> firstQrCodeTextInFile(const QString &path)
{
    QImageReader reader(path);
    // Formats that can (JPEG) decode straight to the smaller size; the others
    // are scaled after reading.
    const QSize size = reader.size();
    if (size.isValid() && boundedSize(size) != size)
        reader.setScaledSize(boundedSize(size));
    const QImage image = reader.read();
    return firstQrCodeText(image);
}

QCoro::Task<std::optional<QString>> readQrCodeFile(QString path)
{
    QFuture<std::optional<QString>> future = QtConcurrent::run(firstQrCodeTextInFile, path);
    auto decoding = awaitDecode(future);
    auto limited = awaitWithTimeout(std::move(decoding), std::chrono::milliseconds(kDecodeLimit));
    std::optional<std::optional<QString>> outcome = co_await std::move(limited);
    if (!outcome)
        co_return std::nullopt;
    co_return std::move(*outcome);
}

} // namespace qv
