/*
 * Turns each request for a file into one run of FilePickerDialog and hands back a path. The three
 * public pickers only build the dialog's initial properties: its mode, name filters, start folder
 * and proposed name. They all go through pick, which creates the popup over the window, opens it,
 * suspends until the AnswerRelay reports an answer and converts the chosen URL into a path. An
 * empty optional stands for a dismissed dialog as well as for one that could not be created.
 */
#include "ui/shell/file_picker.h"

#include "model/utils.h"
#include "ui/shell/answer_relay.h"

#include "model/signal_wait.h"
#include <QDir>
#include <QFileInfo>
#include <QJSValue>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace qv {

namespace {

// fileMode values of QtQuick.Dialogs' FileDialog, which the program's own
// dialog keeps.
constexpr int kOpenFile = 0;
constexpr int kSaveFile = 2;

// The folder the dialog opens in: `dir`, or its nearest folder that exists
// (a home without a Downloads folder opens in the home). A folder that does
// not exist would show its path above a list of another folder, the one
// the list falls back to.
QString existingFolder(const QString &dir)
{
    // An absolute, cleaned path lets each step of the loop remove one real folder name. With only
    // /home/u present, /home/u/Downloads/new fails twice and gives /home/u. A path that names a
    // file gives the file's folder.
    QFileInfo at(QDir::cleanPath(QDir(dir).absolutePath()));
    while (!at.isDir()) {
        const QString parent = at.absolutePath();
        // The root is its own parent, so without this test a path with no existing folder at all
        // would loop forever.
        if (parent == at.absoluteFilePath())
            return QDir::homePath();
        at = QFileInfo(parent);
    }
    return at.absoluteFilePath();
}

} // namespace

QmlFilePicker::QmlFilePicker(QQmlEngine *engine, QQuickWindow *window,
                             std::function<std::optional<QString>()> downloadsDir)
    : m_engine(engine), m_window(window), m_downloadsDir(std::move(downloadsDir))
{
}

std::shared_ptr<FileDialogs> QmlFilePicker::makeFileDialogs(QQmlEngine *engine, QQuickWindow *window,
                                                            std::function<std::optional<QString>()> downloadsDir)
{
    // The picker is declared first, so it exists before the dialogs built on it and is destroyed
    // after them.
    struct Both {
        QmlFilePicker picker;
        FileDialogs dialogs;
        Both(QQmlEngine *e, QQuickWindow *w, const std::function<std::optional<QString>()> &dir)
            : picker(e, w, dir), dialogs(picker, dir)
        {
        }
    };
    auto both = std::make_shared<Both>(engine, window, downloadsDir);
    // The aliasing constructor: the pointer shows only the dialogs but owns the whole Both, so the
    // picker lives as long as the last copy.
    return std::shared_ptr<FileDialogs>(both, &both->dialogs);
}

QCoro::Task<std::optional<PickedFile>> QmlFilePicker::pickFile()
{
    QVariantMap properties{{QStringLiteral("fileMode"), kOpenFile}};
    // An empty callback, no folder and an empty folder name all leave currentFolder unset.
    if (const std::optional<QString> dir = m_downloadsDir ? m_downloadsDir() : std::nullopt; dir && !dir->isEmpty())
        properties.insert(QStringLiteral("currentFolder"), QUrl::fromLocalFile(existingFolder(*dir)));
    auto picking = pick(std::move(properties));
    const std::optional<QString> path = co_await std::move(picking);
    if (!path)
        co_return std::nullopt;
    co_return PickedFile{QFileInfo(*path).fileName(), *path};
}

QCoro::Task<std::optional<QString>> QmlFilePicker::pickImage()
{
    QVariantMap properties{{QStringLiteral("fileMode"), kOpenFile},
                           {QStringLiteral("nameFilters"),
                            QStringList{QStringLiteral("Images (*.png *.jpg *.jpeg *.bmp *.gif *.webp)"),
                                        QStringLiteral("* (*)")}}};
    if (const std::optional<QString> dir = m_downloadsDir ? m_downloadsDir() : std::nullopt; dir && !dir->isEmpty())
        properties.insert(QStringLiteral("currentFolder"), QUrl::fromLocalFile(existingFolder(*dir)));
    // No coroutine of its own: pick takes the map by value, so nothing here has to outlive the
    // call.
    return pick(std::move(properties));
}

QCoro::Task<std::optional<QString>> QmlFilePicker::pickSavePath(QString startDir, QString fileName)
{
    QVariantMap properties{{QStringLiteral("fileMode"), kSaveFile}};
    if (!startDir.isEmpty()) {
        // The proposed name is joined to the folder that was found, not to the one asked for:
        // /home/u/gone with a.zip proposes /home/u/a.zip when gone does not exist.
        const QString folder = existingFolder(startDir);
        properties.insert(QStringLiteral("currentFolder"), QUrl::fromLocalFile(folder));
        properties.insert(QStringLiteral("selectedFile"), QUrl::fromLocalFile(QDir(folder).filePath(fileName)));
    }
    return pick(std::move(properties));
}

QCoro::Task<std::optional<QString>> QmlFilePicker::pick(QVariantMap properties)
{
    // Both pointers turn null when their object is destroyed, which then counts as no choice.
    if (!m_engine || !m_window)
        co_return std::nullopt;
    // The dialog is a popup over the window's content, in the program's theme.
    properties.insert(QStringLiteral("parent"), QVariant::fromValue<QQuickItem *>(m_window->contentItem()));
    QQmlComponent component(m_engine, QUrl(QStringLiteral("qrc:/Quorvel/Controls/FilePickerDialog.qml")));
    QPointer<QObject> dialog = component.createWithInitialProperties(properties);
    if (!dialog) {
        AppLogger::instance().log(QStringLiteral("file dialog could not be created: ") + component.errorString(),
                                  LogLevel::error);
        co_return std::nullopt;
    }
    // Only C++ refers to the dialog from here on, so the script engine's garbage collector must
    // not own it.
    QQmlEngine::setObjectOwnership(dialog, QQmlEngine::CppOwnership);
    // Kept by the engine while open, where a test finds it too.
    dialog->setParent(m_engine);
    auto *answer = new AnswerRelay(dialog);
    // The wait is created before open(), since an answer sent ahead of it would be lost.
    auto waiting = waitForSignal(answer, &AnswerRelay::answered);
    QMetaObject::invokeMethod(dialog, "open");
    const auto answered = co_await std::move(waiting);
    const QVariant value = answered ? std::get<0>(*answered) : QVariant();
    releaseAnswered(dialog);
    const QUrl url(value.toString());
    // A script value such as null is no chosen file, and an invalid variant ends up here as an
    // empty URL.
    if (value.metaType() == QMetaType::fromType<QJSValue>() || !url.isValid() || url.isEmpty())
        co_return std::nullopt;
    co_return url.isLocalFile() ? url.toLocalFile() : url.toString();
}

} // namespace qv

