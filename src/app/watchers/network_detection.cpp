#include "app/watchers/network_detection.h"

#include "model/utils.h"

namespace qv::state {

NetworkDetection::NetworkDetection(Container &container, Check check, QObject *parent)
    : QObject(parent), m_container(container), m_check(std::move(check))
{
    m_emptyTimer.setSingleShot(true);
}

NetworkDetection::~NetworkDetection()
{
    Debouncer::instance().cancel(FunctionTag::checkIp);
    if (m_token)
        m_token->cancel();
}

void NetworkDetection::checkDebounced()
{
    QPointer<NetworkDetection> self(this);
    Debouncer::instance().call(
        FunctionTag::checkIp,
        [self] {
            if (self)
                self->checkIp();
        },
        std::chrono::milliseconds(300));
}

QCoro::Task<> NetworkDetection::checkIp()
{
    QPointer<NetworkDetection> self(this);
    if (!m_container.read(initProvider))
        co_return;
    const bool isStart = m_container.read(isStartProvider);
    // Nothing that could move the public address changed.
    if (!isStart && m_lastIsStart == false && m_container.read(networkDetectionProvider).ipInfo)
        co_return;

    auto token = std::make_shared<CancelToken>();
    m_emptyTimer.stop();
    const quint64 mine = ++m_counter;
    if (m_token)
        m_token->cancel();
    m_token = token;

    AppLogger::instance().log(QStringLiteral("checkIp start"));
    m_container.set(networkDetectionProvider, NetworkDetectionState{true, std::nullopt});
    m_lastIsStart = isStart;

    auto running = m_check(token);
    const Result<IpInfo> result = co_await std::move(running);
    if (!self)
        co_return;
    AppLogger::instance().log(QStringLiteral("checkIp res: ") +
                              (result.data ? toText(*result.data) : QStringLiteral("none ") + result.message));
    if (mine != m_counter || m_token != token)
        co_return;
    if (!result.data) {
        // Keep the spinner a little: a failed check often has a second source late.
        m_emptyTimer.disconnect();
        connect(&m_emptyTimer, &QTimer::timeout, this, [this, mine] {
            if (mine == m_counter && !m_container.read(networkDetectionProvider).ipInfo)
                m_container.set(networkDetectionProvider, NetworkDetectionState{false, std::nullopt});
        });
        m_emptyTimer.start(2000);
        co_return;
    }
    m_container.set(networkDetectionProvider, NetworkDetectionState{false, result.data});
}

} // namespace qv::state
