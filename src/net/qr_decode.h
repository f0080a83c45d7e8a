#pragma once
// Reading subscription URLs from QR-code images.

#include <QImage>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace qv {

// The text of the first QR code (QR codes only) in `image`; nothing when
// there is none.
[[nodiscard]] std::optional<QString> firstQrCodeText(const QImage &image);

// The same for an image file; nothing when the file is not a readable image.
[[nodiscard]] std::optional<QString> firstQrCodeTextInFile(const QString &path);

// Reads the image file on a worker thread; the result as firstQrCodeTextInFile.
QCoro::Task<std::optional<QString>> readQrCodeFile(QString path);

} // namespace qv
