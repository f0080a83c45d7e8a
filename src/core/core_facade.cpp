#include "core/core_facade.h"

#include "core/core_text.h"
#include "core/geodata.h"
#include "model/messages.h"
#include "model/result.h"
#include "model/l10n/msg.h"
#include "model/utils.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>


namespace qv {

namespace {
CoreFacade *g_instance = nullptr;

// Typed reading of a reply value: a value of another type fails the call.
template <class T>
T replyAs(const Json &value, ActionMethod method)
{
    try {
        return Codec<T>::decode(value);
    } catch (const DecodeError &e) {
        throw AppError(QStringLiteral("bad_reply"), enumName(method) + QStringLiteral(": ") + e.message());
    }
}

QString textOf(const Json &value) { return value.is_string() ? toQString(value.get<std::string>()) : QString::fromUtf8(dumpJson(value)); }

Json jsonText(const Json &object) { return dumpJson(object).toStdString(); }

Traffic trafficFromText(const QString &text)
{
    if (text.isEmpty())
        return Traffic{};
    return fromJson<Traffic>(parseJson(text));
}
} // namespace

CoreFacade::CoreFacade(CoreEnvironment env, ChannelRegistry &registry, CoreEventHub &hub, QObject *parent)
    : QObject(parent), m_transport(new DesktopCoreTransport(std::move(env), registry, hub, this))
{
}

CoreFacade *CoreFacade::instance() { return g_instance; }
void CoreFacade::setInstance(CoreFacade *facade) { g_instance = facade; }

QCoro::Task<std::optional<Json>> CoreFacade::invokeData(ActionMethod method, Json data,
                                                        std::optional<std::chrono::milliseconds> timeout)
{
    auto reply = co_await m_transport->coreInvoke(method, std::move(data), timeout);
    if (!reply)
        co_return std::nullopt;
    co_return std::move(reply->data);
}

QCoro::Task<bool> CoreFacade::invokeBool(ActionMethod method, Json data)
{
    auto call = invokeData(method, std::move(data));
    const auto value = co_await std::move(call);
    co_return value ? replyAs<bool>(*value, method) : false;
}

QCoro::Task<QString> CoreFacade::invokeText(ActionMethod method, Json data, QString fallback)
{
    auto call = invokeData(method, std::move(data));
    const auto value = co_await std::move(call);
    co_return value ? replyAs<QString>(*value, method) : fallback;
}

QCoro::Task<bool> CoreFacade::coreInit(qint64 version)
{
    const auto &env = m_transport->environment();
    const QString home = m_transport->coreHomeDir();
    co_await initGeoData(home, env.assetsDir);
    auto pending1 = invokeBool(ActionMethod::initClash, jsonText(toJson(InitParams{home, version})));
    co_return co_await std::move(pending1);
}

QCoro::Task<bool> CoreFacade::coreIsInit() { return invokeBool(ActionMethod::getIsInit); }

QCoro::Task<QString> CoreFacade::coreSetupConfig(SetupParams params, std::function<QCoro::Task<>()> followUp)
{
    auto call = invokeText(ActionMethod::setupConfig, jsonText(toJson(params)),
                           Messages::text(QStringLiteral("desktopCoreResponseFailed")));
    const QString answer = co_await std::move(call);
    // The follow-up runs only after a successful set-up.
    if (answer.isEmpty() && followUp) {
        auto pending2 = followUp();
        co_await std::move(pending2);
    }
    co_return answer;
}

QCoro::Task<QString> CoreFacade::coreUpdateConfig(UpdateParams params)
{
    return invokeText(ActionMethod::updateConfig, jsonText(toJson(params)),
                                  Messages::text(QStringLiteral("desktopCoreResponseFailed")));
}

namespace {
// The core words a profile its parser cannot read as "yaml: <parser's
// line>", in English whatever the interface's language: the user reads it
// in the catalogue's words, with the parser's own (and its line number) as
// the reason.
QString profileVerdictText(const QString &verdict)
{
    static const QLatin1String kYamlPrefix("yaml: ");
    static const QLatin1String kParserPrefix("yaml-cpp: ");
    if (!verdict.startsWith(kYamlPrefix))
        return verdict;
    QString reason = verdict.mid(kYamlPrefix.size()).trimmed();
    if (reason.startsWith(kParserPrefix))
        reason = reason.mid(kParserPrefix.size());
    return msg::profileNotYaml(reason);
}
} // namespace

// No answer from the core is not a pass: an unvalidated file would be installed.
QCoro::Task<QString> CoreFacade::coreValidateConfig(QString path)
{
    auto checking = readThroughCore(ActionMethod::validateConfig, std::move(path),
                                    Messages::text(QStringLiteral("desktopCoreResponseFailed")));
    const QString verdict = co_await std::move(checking);
    co_return profileVerdictText(verdict);
}

namespace {
bool isInside(const QString &path, const QString &dir)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString root = QDir::cleanPath(dir);
    return clean == root || clean.startsWith(root + u'/');
}
} // namespace

QString CoreFacade::pathForCore(const QString &path, QString *staged) const
{
    const QString &home = m_transport->helperCoreHome();
    if (home.isEmpty() || path.isEmpty() || isInside(path, home))
        return path;
    *staged = getTempFilePath(home);
    if (!QFile::copy(path, *staged))
        return path;
    openToCore(*staged);
    return *staged;
}

void CoreFacade::openToCore(const QString &path) const
{
    // The home's ACL lets the core's user in, but an ACL's named entries get
    // no more than the file's group bits (its mask), and those are empty in
    // a file made private by the umask (077) or copied from a private file.
    // Group read opens the file to the named entries only: the home's ACL
    // gives the file's group nothing, and nobody else can enter the home.
    const QString &home = m_transport->helperCoreHome();
    if (home.isEmpty() || !isInside(path, home))
        return;
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ReadGroup);
}

QCoro::Task<QString> CoreFacade::readThroughCore(ActionMethod method, QString path, QString fallback)
{
    QString staged;
    const QString target = pathForCore(path, &staged);
    auto call = invokeText(method, target.toStdString(), std::move(fallback));
    QString answer;
    std::exception_ptr failure;
    try {
        answer = co_await std::move(call);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!staged.isEmpty())
        QFile::remove(staged);
    if (failure)
        std::rethrow_exception(failure);
    co_return answer;
}

QCoro::Task<QString> CoreFacade::coreValidateConfigText(QString text)
{
    const auto &env = m_transport->environment();
    const QString path = getTempFilePath(env.tempDir ? env.tempDir() : QDir::tempPath());
    QString answer;
    std::exception_ptr failure;
    try {
        co_await writeFileCreating(path, text);
        auto pending3 = coreValidateConfig(path);
        answer = co_await std::move(pending3);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await deleteIfExists(path);
    if (failure)
        std::rethrow_exception(failure);
    co_return answer;
}

QCoro::Task<Json> CoreFacade::getProfileConfig(qint64 profileId)
{
    const auto &env = m_transport->environment();
    QString staged;
    const QString path = pathForCore(env.profilePath ? env.profilePath(profileId) : QString(), &staged);
    auto call = m_transport->coreInvoke(ActionMethod::getConfig, path.toStdString());
    auto reply = co_await std::move(call);
    if (!staged.isEmpty())
        QFile::remove(staged);
    if (!reply)
        throw AppError(QStringLiteral("no_reply"), Messages::text(QStringLiteral("desktopCoreResponseFailed")));
    if (reply->code == ResultType::error)
        throw AppError(QStringLiteral("core_error"), profileVerdictText(textOf(reply->data)));
    if (!reply->data.is_object())
        throw AppError(QStringLiteral("bad_reply"), QStringLiteral("getConfig answered no object"));
    // Moved, not copied: a large configuration's tree copied here, and the
    // reply's freed, cost the UI thread tens of milliseconds; the moved tree
    // is freed on the builder's worker.
    Json out = profileConfigFromReply(std::move(reply->data));
    co_return out;
}

QCoro::Task<ClashConfig> CoreFacade::getCurrentClashConfig(qint64 profileId)
{
    auto read = getProfileConfig(profileId);
    const Json map = co_await std::move(read);
    ClashConfig config = fromJson<ClashConfig>(map);
    for (const auto &p : config.proxies)
        config.proxyTypeMap.insert(p.name, p.type);
    for (const auto &g : config.proxyGroups)
        config.proxyTypeMap.insert(g.name, enumName(g.type));
    co_return config;
}

QCoro::Task<ProxiesData> CoreFacade::coreGetProxies()
{
    auto call = invokeData(ActionMethod::getProxies);
    const auto value = co_await std::move(call);
    if (!value)
        co_return ProxiesData::empty();
    // Large proxy lists arrive as JSON text; read them off the event loop.
    if (value->is_string()) {
        auto decoding = decodeCoreJson(QByteArray::fromStdString(value->get<std::string>()));
        const Json j = co_await std::move(decoding);
        co_return fromJson<ProxiesData>(j);
    }
    co_return fromJson<ProxiesData>(*value);
}

QCoro::Task<QString> CoreFacade::coreChangeProxy(ChangeProxyParams params)
{
    return invokeText(ActionMethod::changeProxy, jsonText(toJson(params)),
                                  Messages::text(QStringLiteral("desktopCoreResponseFailed")));
}

QCoro::Task<Traffic> CoreFacade::invokeTraffic(ActionMethod method, bool onlyProxy)
{
    auto call = invokeData(method, onlyProxy);
    const auto v = co_await std::move(call);
    co_return trafficFromText(v ? replyAs<QString>(*v, method) : QString());
}

QCoro::Task<Traffic> CoreFacade::coreGetTraffic(bool onlyProxy) { return invokeTraffic(ActionMethod::getTraffic, onlyProxy); }
QCoro::Task<Traffic> CoreFacade::coreGetTotalTraffic(bool onlyProxy)
{
    return invokeTraffic(ActionMethod::getTotalTraffic, onlyProxy);
}

void CoreFacade::coreResetTraffic() { m_transport->coreSend(ActionMethod::resetTraffic); }
void CoreFacade::coreStartLog() { m_transport->coreSend(ActionMethod::startLog); }
void CoreFacade::coreStopLog() { m_transport->coreSend(ActionMethod::stopLog); }
QCoro::Task<bool> CoreFacade::coreStartListener() { return invokeBool(ActionMethod::startListener); }
QCoro::Task<bool> CoreFacade::coreStopListener() { return invokeBool(ActionMethod::stopListener); }

namespace {

std::vector<TrackerInfo> decodeConnectionsReply(const std::string &utf8)
{
    // Read in place: the text is not copied once more to be parsed.
    const Json j = parseJson(QByteArray::fromRawData(utf8.data(), qsizetype(utf8.size())));
    if (!j.is_object())
        throw AppError(QStringLiteral("bad_reply"), QStringLiteral("getConnections answered no object"));
    const auto it = j.find("connections");
    if (it == j.end() || it->is_null())
        return {};
    return Codec<std::vector<TrackerInfo>>::decode(*it);
}

struct DecodedConnections {
    std::vector<TrackerInfo> list;
    std::exception_ptr error;
};

} // namespace

QCoro::Task<std::vector<TrackerInfo>> CoreFacade::coreGetConnections()
{
    // Asked every second by the connections page: with no core there is
    // nothing to wait for, and the page says so at once.
    if (!coreIsConnected())
        throw AppError(QStringLiteral("core_not_running"), Messages::text(QStringLiteral("coreNotRunning")));
    auto call = invokeData(ActionMethod::getConnections);
    std::optional<Json> v = co_await std::move(call);
    if (!v) {
        // No answer: the core has gone (or never ran), or it did not answer
        // in time; either is said as such, not as an unreadable reply.
        if (!coreIsConnected())
            throw AppError(QStringLiteral("core_not_running"), Messages::text(QStringLiteral("coreNotRunning")));
        throw AppError(QStringLiteral("core_no_reply"), Messages::text(QStringLiteral("desktopCoreResponseFailed")));
    }
    if (!v->is_string())
        throw AppError(QStringLiteral("bad_reply"), QStringLiteral("getConnections answered no text"));
    // The reply's text (megabytes with thousands of connections) moves to a
    // worker and is decoded there from its UTF-8 bytes; the UI thread never
    // copies or converts it. The list comes back by pointer, since awaiting
    // a future copies its value.
    auto decoding = QtConcurrent::run([text = std::move(v->get_ref<std::string &>())] {
        auto out = std::make_shared<DecodedConnections>();
        try {
            out->list = decodeConnectionsReply(text);
        } catch (...) {
            out->error = std::current_exception();
        }
        return out;
    });
    const std::shared_ptr<DecodedConnections> decoded = co_await std::move(decoding);
    if (decoded->error)
        std::rethrow_exception(decoded->error);
    co_return std::move(decoded->list);
}

QCoro::Task<bool> CoreFacade::coreCloseConnection(QString id) { return invokeBool(ActionMethod::closeConnection, id.toStdString()); }
QCoro::Task<bool> CoreFacade::coreCloseConnections() { return invokeBool(ActionMethod::closeConnections); }
QCoro::Task<bool> CoreFacade::coreResetConnections() { return invokeBool(ActionMethod::resetConnections); }

QCoro::Task<std::vector<ExternalProvider>> CoreFacade::coreGetExternalProviders()
{
    auto call = invokeData(ActionMethod::getExternalProviders);
    const auto v = co_await std::move(call);
    const QString text = v ? replyAs<QString>(*v, ActionMethod::getExternalProviders) : QString();
    if (text.isEmpty())
        co_return std::vector<ExternalProvider>{};
    auto decoding = decodeCoreJson(text.toUtf8());
    const Json j = co_await std::move(decoding);
    co_return Codec<std::vector<ExternalProvider>>::decode(j);
}

QCoro::Task<std::optional<ExternalProvider>> CoreFacade::coreGetExternalProvider(QString name)
{
    auto call = invokeData(ActionMethod::getExternalProvider, name.toStdString());
    const auto v = co_await std::move(call);
    const QString text = v ? replyAs<QString>(*v, ActionMethod::getExternalProvider) : QString();
    if (text.isEmpty())
        co_return std::nullopt;
    co_return fromJson<ExternalProvider>(parseJson(text));
}

QCoro::Task<QString> CoreFacade::coreUpdateExternalProvider(QString name)
{
    return invokeText(ActionMethod::updateExternalProvider, name.toStdString(),
                                  Messages::text(QStringLiteral("desktopCoreResponseFailed")));
}

QCoro::Task<QString> CoreFacade::coreSideLoadExternalProvider(QString name, QString content)
{
    const Json data = jsonText(Json{{"providerName", name.toStdString()}, {"data", content.toStdString()}});
    return invokeText(ActionMethod::sideLoadExternalProvider, data,
                                  Messages::text(QStringLiteral("desktopCoreResponseFailed")));
}

QCoro::Task<QString> CoreFacade::coreUpdateGeoData(Json value)
{
    return invokeText(ActionMethod::updateGeoData, std::move(value),
                                  Messages::text(QStringLiteral("desktopCoreResponseFailed")));
}

QCoro::Task<Delay> CoreFacade::coreAsyncTestDelay(QString proxyName, QString testUrl)
{
    auto call = m_transport->coreInvoke(ActionMethod::asyncTestDelay, delayRequestData(proxyName, testUrl, 5000),
                                        std::chrono::seconds(6));
    const auto reply = co_await std::move(call);
    if (!reply)
        co_return Delay{proxyName, testUrl, -1};
    const Json *v = &reply->data;
    // The core's usual result is read directly; anything else by the full reader.
    if (v->is_string())
        if (auto delay = readDelayText(v->get_ref<const std::string &>()))
            co_return std::move(*delay);
    co_return fromJson<Delay>(parseJson(replyAs<QString>(*v, ActionMethod::asyncTestDelay)));
}

QCoro::Task<qint64> CoreFacade::coreGetMemory()
{
    auto call = invokeData(ActionMethod::getMemory);
    const auto v = co_await std::move(call);
    const QString text = v ? replyAs<QString>(*v, ActionMethod::getMemory) : QString();
    co_return text.isEmpty() ? 0 : text.toLongLong();
}

QCoro::Task<bool> CoreFacade::coreForceGc() { return invokeBool(ActionMethod::forceGc); }
QCoro::Task<bool> CoreFacade::coreCrash() { return invokeBool(ActionMethod::crash); }

QCoro::Task<QString> CoreFacade::coreDeleteFile(QString path)
{
    // The helper's core may touch nothing outside its confined home; the
    // client's own files it deletes itself.
    const QString &home = m_transport->helperCoreHome();
    if (!home.isEmpty() && !path.isEmpty() && !isInside(path, home)) {
        const QFileInfo info(path);
        const bool removed = !info.exists() && !info.isSymLink() ? true
                             : info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively()
                                                                 : QFile::remove(path);
        co_return removed ? QString() : QStringLiteral("delete ") + path + QStringLiteral(": cannot remove");
    }
    auto deleting = invokeText(ActionMethod::deleteFile, path.toStdString(),
                               Messages::text(QStringLiteral("desktopCoreResponseFailed")));
    co_return co_await std::move(deleting);
}

QCoro::Task<QString> CoreFacade::coreStart()
{
    QString failure;
    try {
        co_await m_transport->transportStart();
        co_return QString();
    } catch (const AppError &e) {
        failure = e.message();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    co_await m_transport->transportStop();
    co_return failure;
}

QCoro::Task<> CoreFacade::coreStop() { co_await m_transport->transportStop(); }
QCoro::Task<bool> CoreFacade::coreShutdown() { return m_transport->transportShutdown(); }

QCoro::Task<> CoreFacade::coreResetConnectionsCoalesced()
{
    if (!coreIsConnected())
        co_return;
    m_resetAgain = true;
    if (!m_resetRunning) {
        m_resetRunning = true;
        m_resetDone = std::make_shared<OneShot>();
        runReset();
    }
    auto waiting1 = OneShot::wait(m_resetDone);
    co_await std::move(waiting1);
}

QCoro::Task<> CoreFacade::refreshCoreDns()
{
    if (!coreIsConnected())
        co_return;
    auto call = m_transport->coreInvoke(ActionMethod::updateDns, Json(nullptr));
    const auto reply = co_await std::move(call);
    if (!reply)
        throw AppError(QStringLiteral("no_reply"), Messages::text(QStringLiteral("desktopCoreResponseFailed")));
    if (reply->code == ResultType::error)
        throw AppError(QStringLiteral("core_error"), textOf(reply->data));
}

QCoro::Task<> CoreFacade::runReset()
{
    QPointer<CoreFacade> self(this);
    auto done = m_resetDone;
    // Nobody awaits this run: a failed round (a reply that cannot be read,
    // a request that fails) is logged and the next one goes on, so the run
    // always ends and later resets start again.
    while (self && m_resetAgain) {
        m_resetAgain = false;
        try {
            auto asking = coreIsInit();
            const bool initialised = co_await std::move(asking);
            if (self && initialised) {
                auto resetting = coreResetConnections();
                co_await std::move(resetting);
            }
        } catch (...) {
            AppLogger::instance().log(QStringLiteral("resetting the core's connections failed: ")
                                          + describeFailure(std::current_exception()).message,
                                      LogLevel::warning);
        }
    }
    if (self)
        m_resetRunning = false;
    done->complete();
}

} // namespace qv
