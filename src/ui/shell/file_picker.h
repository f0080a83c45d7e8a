#pragma once
// The file pickers behind the application's file dialogs: the program's
// own open and save dialog (FilePickerDialog, in the program's theme) over
// the main window. Opening a file starts in the Downloads folder; images
// are offered for QR codes; saving proposes a name in a folder.

#include "net/profile_download.h"

#include <QPointer>

#include <functional>
#include <memory>

class QQmlEngine;
class QQuickWindow;

namespace qv {

class QmlFilePicker : public FilePickerBackend {
public:
    // `downloadsDir` may give nothing (the dialog starts where it likes).
    QmlFilePicker(QQmlEngine *engine, QQuickWindow *window, std::function<std::optional<QString>()> downloadsDir);

    QCoro::Task<std::optional<PickedFile>> pickFile() override;
    QCoro::Task<std::optional<QString>> pickImage() override;
    QCoro::Task<std::optional<QString>> pickSavePath(QString startDir, QString fileName) override;

    // The application's file dialogs over this picker (which they keep).
    static std::shared_ptr<FileDialogs> makeFileDialogs(QQmlEngine *engine, QQuickWindow *window,
                                                        std::function<std::optional<QString>()> downloadsDir);

private:
    // Opens the dialog with `properties`; the chosen local path, or none.
    QCoro::Task<std::optional<QString>> pick(QVariantMap properties);

    QPointer<QQmlEngine> m_engine;
    QPointer<QQuickWindow> m_window;
    std::function<std::optional<QString>()> m_downloadsDir;
};

} // namespace qv
