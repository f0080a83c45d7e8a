#pragma once
// The basic and DNS configuration pages: the settings laid over every
// profile, edited field by field through their document paths
// ("allow-lan", "dns.fallback-filter.geoip"), plus the ports and
// user-agent dialogs and the DNS reset.

#include <QObject>
#include <QQmlParserStatus>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace qv {
class UiContext;

class CoreSettingsViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString testUrl READ testUrl NOTIFY changed)
    Q_PROPERTY(QString defaultTestUrl READ defaultTestUrl CONSTANT)
    Q_PROPERTY(bool appendSystemDns READ appendSystemDns NOTIFY changed)
    Q_PROPERTY(bool overrideDns READ overrideDns NOTIFY changed)
    Q_PROPERTY(QStringList userAgentPresets READ userAgentPresets CONSTANT)
    Q_PROPERTY(QStringList portLabels READ portLabels CONSTANT)
    // Bumped on every change, so bindings over value(path) refresh.
    Q_PROPERTY(int revision READ revision NOTIFY changed)
public:
    explicit CoreSettingsViewModel(QObject *parent = nullptr);
    ~CoreSettingsViewModel() override;
    void classBegin() override;
    void componentComplete() override {}
    void attach(UiContext *context);

    QString testUrl() const;
    QString defaultTestUrl() const;
    bool appendSystemDns() const;
    bool overrideDns() const;
    QStringList userAgentPresets() const;
    QStringList portLabels() const;
    int revision() const { return m_revision; }

    // A value of the overlaid core settings by its document path; maps come
    // as [{key, value}, ...] in their order.
    Q_INVOKABLE QVariant value(const QString &path) const;
    // Stores one value; nothing when it is the stored one or does not fit.
    Q_INVOKABLE bool setValue(const QString &path, const QVariant &value);
    // Stores a map from the map editor's [{key, value}, ...].
    Q_INVOKABLE bool setMapValue(const QString &path, const QVariantList &entries);
    Q_INVOKABLE void setTestUrl(const QString &url);
    Q_INVOKABLE void setAppendSystemDns(bool on);
    Q_INVOKABLE void setOverrideDns(bool on);
    // Asks, then puts the built-in DNS section back.
    Q_INVOKABLE void resetDns();

    // "{count} seconds" for the stored keep-alive interval, whatever its
    // sign and size.
    Q_INVOKABLE QString keepAliveText() const;
    Q_INVOKABLE QString keepAliveError(const QString &text) const;
    Q_INVOKABLE QString testUrlError(const QString &text) const;
    Q_INVOKABLE QString emptyError(const QString &text, const QString &label) const;

    // Whether a page of the program's modules exists ("qrc:/Quorvel/...").
    Q_INVOKABLE bool pageAvailable(const QString &url) const;

    // The ports dialog: the stored five as texts, one field's refusal, the
    // submit (true when stored, or refused with a notice for a port another
    // program holds while the proxy runs) and the reset (asks first; emits portsReset).
    Q_INVOKABLE QStringList portTexts() const;
    Q_INVOKABLE QString portError(int field, const QStringList &texts) const;
    Q_INVOKABLE bool submitPorts(const QStringList &texts);
    Q_INVOKABLE void resetPorts();

    // The user-agent dialog: {choice, customText} to open with, and the
    // answer to store.
    Q_INVOKABLE QVariantMap userAgentStart() const;
    Q_INVOKABLE void applyUserAgent(const QString &value, bool isCustom);

signals:
    void changed();
    void portsReset();

private:
    struct State;
    std::unique_ptr<State> m_state;
    UiContext *m_context = nullptr;
    int m_revision = 0;
};

} // namespace qv
