#include "netsetup_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace standin {

namespace {

constexpr std::size_t kLogLimit = 500;
constexpr unsigned kLockSeconds = 10;

void onAlarm(int) {}

// Waits for the lock in the kernel, so the wait ends as soon as its holder
// exits (a polling lock file sleeps 100 ms or more between tries); the alarm
// bounds it.
int takeLock(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct sigaction action {};
    action.sa_handler = onAlarm; // no SA_RESTART: the alarm ends the wait with EINTR
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    ::alarm(kLockSeconds);
    const int rc = ::flock(fd, LOCK_EX);
    const int error = errno;
    ::alarm(0);
    if (rc != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

void printError(const QString &text)
{
    std::fputs(qPrintable(text + u'\n'), stderr);
}

} // namespace

QString statePath()
{
    const QString explicitPath = qEnvironmentVariable("QUORVEL_NETSETUP_STATE");
    if (!explicitPath.isEmpty())
        return explicitPath;
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty())
        base = QDir::home().filePath(QStringLiteral(".local/state"));
    return QDir(base).filePath(QStringLiteral("quorvel/netsetup.json"));
}

Json defaultState()
{
    return Json{
        {"defaultRoute", {{"interface", "en0"}, {"gateway", "192.168.1.1"}}},
        {"services", Json::array({Json{{"name", "Wi-Fi"}, {"device", "en0"}, {"enabled", true}}})},
        {"log", Json::array()},
    };
}

StateFile::StateFile() : m_path(statePath()) {}

StateFile::~StateFile()
{
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

bool StateFile::open()
{
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath())) {
        printError(QStringLiteral("cannot create the directory of ") + m_path);
        return false;
    }
    m_lockFd = takeLock(m_path + QStringLiteral(".lock"));
    if (m_lockFd < 0) {
        printError(QStringLiteral("cannot lock ") + m_path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    QFile file(m_path);
    if (!file.exists()) {
        m_state = defaultState();
        return true;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        printError(QStringLiteral("cannot read ") + m_path + QStringLiteral(": ") + file.errorString());
        return false;
    }
    // A damaged file must not end the program: a value nested deeper than
    // any state needs is not built (copying and writing one recurse once
    // per level), and the file is refused as malformed.
    constexpr int kMaxDepth = 256;
    bool tooDeep = false;
    const std::string text = file.readAll().toStdString();
    m_state = Json::parse(
        text,
        [&tooDeep](int depth, Json::parse_event_t event, Json &) {
            if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
                depth >= kMaxDepth)
                tooDeep = true;
            return !tooDeep;
        },
        false);
    if (tooDeep || !m_state.is_object()) {
        printError(QStringLiteral("malformed state file ") + m_path);
        return false;
    }
    return true;
}

void StateFile::logCommand(const QString &program, const QStringList &arguments)
{
    Json line = Json::array({program.toStdString()});
    for (const QString &argument : arguments)
        line.push_back(argument.toStdString());
    Json &log = m_state["log"];
    if (!log.is_array())
        log = Json::array();
    log.push_back(std::move(line));
    if (log.size() > kLogLimit)
        log.erase(log.begin(), log.begin() + std::ptrdiff_t(log.size() - kLogLimit));
}

bool StateFile::save()
{
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        printError(QStringLiteral("cannot write ") + m_path + QStringLiteral(": ") + file.errorString());
        return false;
    }
    const std::string text = m_state.dump(2) + '\n';
    // Qt 6.4's commit() misses a failure while it writes out its own buffer
    // and would leave an empty state file on a full disk, so every byte must
    // be seen to reach the file first; otherwise the old state stays.
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.flush()) {
        printError(QStringLiteral("cannot write ") + m_path + QStringLiteral(": ") + file.errorString());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        printError(QStringLiteral("cannot write ") + m_path + QStringLiteral(": ") + file.errorString());
        return false;
    }
    return true;
}

bool failureRequested(const QString &option)
{
    const QStringList names = qEnvironmentVariable("QUORVEL_NETSETUP_FAIL").split(u',', Qt::SkipEmptyParts);
    for (const QString &name : names) {
        if (name.trimmed() == option)
            return true;
    }
    return false;
}

QString toQString(const Json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

} // namespace standin
