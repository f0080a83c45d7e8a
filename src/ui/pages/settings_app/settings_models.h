#pragma once
// The view models of the network and application settings: each shows
// stored fields and writes one field back at a time; a write that leaves the
// record as it was stores nothing.

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

namespace qv {
class UiContext;
struct AppSettingProps;

// The network items (also used by the dashboard's switch cards' sheets).
class NetworkSettingsModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(bool systemProxy READ systemProxy WRITE setSystemProxy NOTIFY networkChanged)
    Q_PROPERTY(QStringList bypassDomain READ bypassDomain NOTIFY networkChanged)
    Q_PROPERTY(bool autoSetSystemDns READ autoSetSystemDns WRITE setAutoSetSystemDns NOTIFY networkChanged)
    Q_PROPERTY(bool tunEnable READ tunEnable WRITE setTunEnable NOTIFY tunChanged)
    Q_PROPERTY(QString tunStack READ tunStack WRITE setTunStack NOTIFY tunChanged)
    Q_PROPERTY(QStringList tunStacks READ tunStacks CONSTANT)
public:
    explicit NetworkSettingsModel(QObject *parent = nullptr);
    ~NetworkSettingsModel() override;
    void attach(UiContext *context);
    void classBegin() override;
    void componentComplete() override {}

    [[nodiscard]] bool systemProxy() const { return m_systemProxy; }
    [[nodiscard]] QStringList bypassDomain() const { return m_bypass; }
    [[nodiscard]] bool autoSetSystemDns() const { return m_autoDns; }
    [[nodiscard]] bool tunEnable() const { return m_tun; }
    [[nodiscard]] QString tunStack() const { return m_stack; }
    [[nodiscard]] QStringList tunStacks() const;
    void setSystemProxy(bool value);
    void setAutoSetSystemDns(bool value);
    void setTunEnable(bool value);
    void setTunStack(const QString &stack);
    // Stores the edited bypass list; a list the system could not take is
    // refused with a message and nothing is stored.
    Q_INVOKABLE bool setBypassDomain(const QStringList &domains);
    // Why one entry cannot stand in the bypass list (the entry dialog shows
    // it under the field and keeps the dialog open); empty when it can.
    [[nodiscard]] Q_INVOKABLE QString bypassEntryError(const QString &entry) const;

signals:
    void networkChanged();
    void tunChanged();

private:
    void read();
    struct State;
    std::unique_ptr<State> m_state;
    QPointer<UiContext> m_context;
    bool m_systemProxy = false;
    QStringList m_bypass;
    bool m_autoDns = false;
    bool m_tun = false;
    QString m_stack;
};

// One switch of the application settings: its field and its texts.
struct AppSwitch {
    const char *key;         // the title's message key, also the row's id
    const char *subtitleKey; // the subtitle's message key
    bool AppSettingProps::*field;
};
[[nodiscard]] const std::vector<AppSwitch> &appSwitches();

class AppSettingsModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // The row keys in order; each row reads its value with `value(key)`.
    Q_PROPERTY(QStringList keys READ keys CONSTANT)
public:
    explicit AppSettingsModel(QObject *parent = nullptr);
    ~AppSettingsModel() override;
    void attach(UiContext *context);
    void classBegin() override;
    void componentComplete() override {}

    [[nodiscard]] QStringList keys() const;
    Q_INVOKABLE QString subtitleKey(const QString &key) const;
    Q_INVOKABLE bool value(const QString &key) const;
    Q_INVOKABLE void setValue(const QString &key, bool value);

signals:
    // Only for the key whose field changed.
    void valueChanged(const QString &key);

private:
    void read();
    struct State;
    std::unique_ptr<State> m_state;
    QPointer<UiContext> m_context;
};

} // namespace qv
