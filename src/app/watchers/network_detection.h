#pragma once
// The dashboard's network detection: the public address and its country,
// checked again when something changed that could change them.

#include "app/state/app_state_providers.h"
#include "net/http_client.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace qv::state {

class NetworkDetection : public QObject {
    Q_OBJECT
public:
    using Check = std::function<QCoro::Task<Result<IpInfo>>(std::shared_ptr<CancelToken>)>;

    NetworkDetection(Container &container, Check check, QObject *parent = nullptr);
    ~NetworkDetection() override;

    // The check, 300 ms after the last call of a burst.
    void checkDebounced();
    // A newer check supersedes an older one: only the newest result is shown.
    QCoro::Task<> checkIp();

private:
    Container &m_container;
    Check m_check;
    std::optional<bool> m_lastIsStart;
    std::shared_ptr<CancelToken> m_token;
    QTimer m_emptyTimer;
    quint64 m_counter = 0;
};

} // namespace qv::state
