#pragma once
// A file picker that answers what the test set: a file, an image, no save
// path.

#include "net/profile_download.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace qv::test {

class FakePicker : public FilePickerBackend {
public:
    std::optional<PickedFile> file;
    std::optional<QString> image;
    // Where the save dialog saves (none: the user cancels it), and the file
    // names it was offered.
    std::optional<QString> savePath;
    QStringList offeredNames;
    // QCoro moves from a member given to co_return; hand out a copy.
    QCoro::Task<std::optional<PickedFile>> pickFile() override { co_return std::optional<PickedFile>(file); }
    QCoro::Task<std::optional<QString>> pickImage() override { co_return std::optional<QString>(image); }
    QCoro::Task<std::optional<QString>> pickSavePath(QString, QString fileName) override
    {
        offeredNames << fileName;
        co_return std::optional<QString>(savePath);
    }
};

} // namespace qv::test
