#include "desktop/links.h"

#include "model/util_error.h"
#include "model/utils.h"
#include "model/util_net.h"

#include <QCoro/QCoroProcess>
#include <QDesktopServices>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QUrlQuery>

#include <algorithm>

namespace qv {

namespace {

// Links that come in before the application listens; a few are enough for a
// start by link, and a flood of them must not pile up.
constexpr size_t kMaxPendingLinks = 16;

bool isPlainUrlText(const QString &text)
{
    return !text.isEmpty() && std::none_of(text.begin(), text.end(), [](QChar ch) {
        return ch.isSpace() || ch.category() == QChar::Other_Control || ch.category() == QChar::Other_Format;
    });
}

} // namespace

std::optional<QString> installConfigUrl(const QString &link)
{
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String(kLinkScheme) || url.host() != QLatin1String(kInstallConfigHost))
        return std::nullopt;
    const QUrlQuery query(url);
    if (!query.hasQueryItem(QStringLiteral("url")))
        return std::nullopt;
    const QString value = query.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded);
    // The profile is downloaded from this address, so nothing but a web
    // address is taken (no local files, no scripts, no other programs).
    if (!isPlainUrlText(value))
        return std::nullopt;
    const QUrl profileUrl(value, QUrl::StrictMode);
    const QString scheme = profileUrl.scheme();
    if (!profileUrl.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || profileUrl.host().isEmpty())
        return std::nullopt;
    return value;
}

QString linkForLog(const QString &link)
{
    if (const auto profileUrl = installConfigUrl(link))
        return QStringLiteral("%1://%2?url=%3")
            .arg(QLatin1String(kLinkScheme), QLatin1String(kInstallConfigHost),
                 QString::fromLatin1(QUrl::toPercentEncoding(redactUrl(QUrl(*profileUrl)))));
    return redactUrl(QUrl(link.trimmed()));
}

IncomingLinks &IncomingLinks::instance()
{
    static IncomingLinks links;
    return links;
}

void IncomingLinks::deliver(const QString &link)
{
    if (m_handler) {
        handle(link);
        return;
    }
    if (m_pending.size() >= kMaxPendingLinks)
        m_pending.erase(m_pending.begin());
    m_pending.push_back(link);
}

void IncomingLinks::initIncomingLinksListen(Handler handler)
{
    AppLogger::instance().log(QStringLiteral("initIncomingLinksListen"));
    cancelIncomingLinksListen();
    m_handler = std::move(handler);
    if (!m_handler)
        return;
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (const QString &link : pending)
        handle(link);
}

void IncomingLinks::cancelIncomingLinksListen()
{
    m_handler = nullptr;
}

void IncomingLinks::handle(const QString &link)
{
    AppLogger::instance().log(QStringLiteral("onAppLink: ") + linkForLog(link));
    emit linkReceived(link);
    if (auto profileUrl = installConfigUrl(link); profileUrl && m_handler)
        m_handler(*profileUrl);
}

QCoro::Task<bool> openInBrowser(QUrl url)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        co_return QDesktopServices::openUrl(url);
    // The toolkit's opener reports success once xdg-open has started, so a
    // machine without a browser would look like one that opened the link;
    // the opener's exit status says what happened. The process has no
    // parent and its output goes nowhere: a browser it keeps running is not
    // killed with the window, nor does it fill a pipe nobody reads.
    QPointer<QProcess> process = new QProcess;
    process->setProgram(opener);
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start();
    auto starting = qCoro(process.data()).waitForStarted(std::chrono::seconds(30));
    co_await std::move(starting);
    if (process && process->state() != QProcess::NotRunning) {
        auto finishing = qCoro(process.data()).waitForFinished(-1);
        co_await std::move(finishing);
    }
    // A program that could not be started leaves the error set and no exit.
    const bool opened = process && process->error() == QProcess::UnknownError
                        && process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    if (process)
        process->deleteLater();
    co_return opened;
}

QCoro::Task<bool> openExternalLink(QString url, std::function<QCoro::Task<bool>(QString)> confirm,
                                   std::function<bool(const QUrl &)> opener)
{
    auto asked = confirm(url);
    const bool confirmed = co_await std::move(asked);
    if (!confirmed)
        co_return false;
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty())
        throw AppError(QStringLiteral("invalid_url"), QStringLiteral("Invalid URL: ") + url);
    if (opener)
        co_return opener(parsed);
    auto opening = openInBrowser(parsed);
    co_return co_await std::move(opening);
}

} // namespace qv
