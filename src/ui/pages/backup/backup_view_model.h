#pragma once
// The backup and restore page: the WebDAV account (bind, edit, delete, file
// name) and whether its server answers, the restore strategy, and the four
// flows (local backup, local restore, WebDAV backup, WebDAV restore), each
// run under the shared "backup_restore" loading flag with its progress.
// Failures are shown in a dialog titled "Backup" or "Restore"; a success
// says so in one.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace qv {

class BackupAction;
class DavClient;
enum class BackupStep;
class DavConnection;
class FilePickerBackend;
class UiContext;

class BackupViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // A WebDAV account is bound.
    Q_PROPERTY(bool bound READ bound NOTIFY accountChanged)
    Q_PROPERTY(QString address READ address NOTIFY accountChanged)
    Q_PROPERTY(QString fileName READ fileName NOTIFY accountChanged)
    // "checking", "connected" or "failed".
    Q_PROPERTY(QString connection READ connection NOTIFY connectionChanged)
    // A backup or restore runs (this page's or another's).
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // 0 compatible, 1 override.
    Q_PROPERTY(int restoreStrategy READ restoreStrategy NOTIFY strategyChanged)
    // This page runs a flow; `progress` is its share done (0..1), or -1 while
    // the size is not known.
    Q_PROPERTY(bool running READ running NOTIFY progressChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)

public:
    explicit BackupViewModel(QObject *parent = nullptr);
    ~BackupViewModel() override;

    void classBegin() override;
    void componentComplete() override {}
    void attach(UiContext *context);
    // The save and open dialogs; the window's own by default.
    void setFilePicker(std::shared_ptr<FilePickerBackend> picker);

    [[nodiscard]] bool bound() const;
    [[nodiscard]] QString address() const;
    [[nodiscard]] QString fileName() const;
    [[nodiscard]] QString connection() const;
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] int restoreStrategy() const;
    [[nodiscard]] bool running() const { return m_running; }
    [[nodiscard]] double progress() const { return m_progress; }

    // The dialog's rules (see backup_form.h).
    Q_INVOKABLE QString addressError(const QString &text) const;
    Q_INVOKABLE bool addressInClear(const QString &text) const;
    Q_INVOKABLE QString fileNameError(const QString &text) const;
    // The bound account for the dialog to start from: uri, user, password.
    Q_INVOKABLE QVariantMap account() const;

    // Stores the account (refused when a field breaks its rule); the chosen
    // file name stays.
    Q_INVOKABLE bool saveAccount(const QString &uri, const QString &user, const QString &password);
    Q_INVOKABLE void deleteAccount();
    Q_INVOKABLE bool setFileName(const QString &name);
    Q_INVOKABLE void setRestoreStrategy(int index);

    Q_INVOKABLE void backupLocal() { localBackup(); }
    Q_INVOKABLE void restoreLocal(int option) { localRestore(option); }
    Q_INVOKABLE void backupRemote() { remoteBackup(); }
    Q_INVOKABLE void restoreRemote(int option) { remoteRestore(option); }

    // The flows; each answers whether it ended with its success dialog.
    // A restore's `option`: 0 all data, 1 the configuration files only.
    QCoro::Task<bool> localBackup();
    QCoro::Task<bool> localRestore(int option);
    QCoro::Task<bool> remoteBackup();
    QCoro::Task<bool> remoteRestore(int option);

signals:
    void accountChanged();
    void connectionChanged();
    void loadingChanged();
    void strategyChanged();
    void progressChanged();
    // After each flow, with its name ("localBackup", ...).
    void flowFinished(const QString &flow, bool ok);

private:
    struct State;
    // Runs `flow` under the loading flag; a failure is shown titled `title`.
    QCoro::Task<bool> runFlow(QString name, QString title, std::function<QCoro::Task<bool>()> flow);
    [[nodiscard]] std::function<void(BackupStep, qint64, qint64)> progressSink();
    [[nodiscard]] std::shared_ptr<DavClient> davClient(std::shared_ptr<DavClient> client) const;
    void readAccount();
    void readLoading();
    void setProgress(bool running, double progress);
    [[nodiscard]] FilePickerBackend *picker();
    [[nodiscard]] BackupAction *action() const;

    UiContext *m_context = nullptr;
    std::unique_ptr<State> m_state;
    bool m_loading = false;
    bool m_running = false;
    double m_progress = -1;
};

} // namespace qv
