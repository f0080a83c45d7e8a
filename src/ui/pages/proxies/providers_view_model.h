#pragma once
// The external providers view: the proxy and rule providers the core reports,
// each with its updating flag, and sync one, sync all and side-load.

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace qv {
class UiContext;
namespace state {
class ProxiesAction;
}

class ProvidersViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // Maps with name, type, vehicleType, count, updateAt, hasTime, notLoaded,
    // updating and subscription ({upload, download, total, expire}, or
    // nothing).
    Q_PROPERTY(QVariantList proxyProviders READ proxyProviders NOTIFY providersChanged)
    Q_PROPERTY(QVariantList ruleProviders READ ruleProviders NOTIFY providersChanged)

public:
    explicit ProvidersViewModel(QObject *parent = nullptr);
    ~ProvidersViewModel() override;
    void attach(UiContext *context, state::ProxiesAction *proxies = nullptr);
    void classBegin() override;
    void componentComplete() override {}

    [[nodiscard]] QVariantList proxyProviders() const { return m_proxy; }
    [[nodiscard]] QVariantList ruleProviders() const { return m_rule; }

    Q_INVOKABLE void sync(const QString &name);
    Q_INVOKABLE void syncAll();
    // Loads a file the user picks (the program's file picker) into the
    // provider; a failure shows in the "Tip" dialog.
    Q_INVOKABLE void upload(const QString &name);

signals:
    void providersChanged();
    // After sync all has ended for every provider: [{label, error}], one
    // per provider that failed, in list order; empty when none failed.
    void syncAllFinished(const QVariantList &failures);

private:
    void read();
    state::ProxiesAction *proxiesAction() const;

    struct State;
    std::unique_ptr<State> m_state;
    QPointer<UiContext> m_context;
    QVariantList m_proxy;
    QVariantList m_rule;
};

} // namespace qv
