#include "desktop/command_runner.h"

#include "model/one_shot.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QSettings>

#include <memory>

namespace qv {

SystemPrograms SystemPrograms::defaults()
{
#ifdef Q_OS_MACOS
    return {QStringLiteral("/usr/sbin/networksetup"), QStringLiteral("route")};
#else
    const QDir dir(QCoreApplication::applicationDirPath());
    return {dir.filePath(QStringLiteral("networksetup")), dir.filePath(QStringLiteral("route"))};
#endif
}

SystemPrograms SystemPrograms::configured()
{
    SystemPrograms programs = defaults();
    const QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quorvel"),
                             QStringLiteral("system-programs"));
    const QString networksetup = settings.value(QStringLiteral("networksetup")).toString();
    const QString route = settings.value(QStringLiteral("route")).toString();
    if (!networksetup.isEmpty())
        programs.networksetup = networksetup;
    if (!route.isEmpty())
        programs.route = route;
    return programs;
}

QString commandLineText(const ProcessCommand &command)
{
    QStringList parts{command.executable};
    for (const QString &argument : command.arguments)
        parts << (argument.isEmpty() || argument.contains(u' ') ? u'"' + argument + u'"' : argument);
    return parts.join(u' ');
}

QCoro::Task<CommandResult> runCommand(ProcessCommand command, std::chrono::milliseconds limit)
{
    CommandResult result;
    // Owned here; deleted when the coroutine ends, by which time the child
    // has exited (or was killed and reaped).
    auto process = std::make_unique<QProcess>();
    process->setProgram(command.executable);
    process->setArguments(command.arguments);
    process->setStandardInputFile(QProcess::nullDevice());

    // Waiting on `finished` and on a failed start ourselves: a start that
    // fails never reaches the running state, and the wait must end at once.
    auto ended = std::make_shared<OneShot>();
    OneShot *endedRaw = ended.get();
    QObject::connect(process.get(), &QProcess::finished, endedRaw, [endedRaw] { endedRaw->complete(); });
    QObject::connect(process.get(), &QProcess::errorOccurred, endedRaw, [endedRaw](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            endedRaw->complete();
    });

    process->start(QIODevice::ReadOnly);
    auto waiting = OneShot::wait(ended, limit);
    const bool finished = co_await std::move(waiting);
    if (!finished) {
        result.timedOut = true;
        process->kill();
        // SIGKILL cannot be refused; this only waits for the reaping.
        auto reaping = OneShot::wait(ended, std::chrono::seconds(2));
        co_await std::move(reaping);
    }

    result.started = process->error() != QProcess::FailedToStart;
    if (!result.started) {
        result.errorText = process->errorString();
        co_return result;
    }
    result.standardOutput = QString::fromLocal8Bit(process->readAllStandardOutput());
    result.standardError = QString::fromLocal8Bit(process->readAllStandardError());
    if (result.timedOut) {
        result.errorText = QStringLiteral("did not finish within %1 ms").arg(qint64(limit.count()));
        co_return result;
    }
    result.crashed = process->exitStatus() == QProcess::CrashExit;
    result.exitCode = result.crashed ? -1 : process->exitCode();
    if (result.crashed)
        result.errorText = QStringLiteral("ended by a signal");
    else if (result.exitCode != 0)
        result.errorText = QStringLiteral("exit status %1").arg(result.exitCode);
    co_return result;
}

} // namespace qv
