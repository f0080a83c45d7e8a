#pragma once
// The excluded Wi-Fi networks: the list (add, edit, reorder, select,
// delete) and the location permission the system wants before it tells
// the Wi-Fi name.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QQmlParserStatus>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>


namespace qv {
class UiContext;
enum class NetLabelPermission;

class ExcludeSsidsViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QStringList ssids READ ssids NOTIFY changed)
    Q_PROPERTY(QStringList selected READ selected NOTIFY changed)
    Q_PROPERTY(bool granted READ granted NOTIFY changed)
public:
    using PermissionRequest = std::function<QCoro::Task<NetLabelPermission>()>;

    explicit ExcludeSsidsViewModel(QObject *parent = nullptr);
    ~ExcludeSsidsViewModel() override;
    void classBegin() override;
    void componentComplete() override {}
    // `request` empty: the platform's permission request.
    void attach(UiContext *context, PermissionRequest request = {});

    QStringList ssids() const;
    QStringList selected() const;
    bool granted() const;

    Q_INVOKABLE QString ssidError(const QString &text, const QString &editing) const;
    // `editing` empty: an added SSID.
    Q_INVOKABLE void store(const QString &editing, const QString &text);
    Q_INVOKABLE void move(int from, int to);
    Q_INVOKABLE void toggleSelected(const QString &ssid);
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void deleteSelected();
    // A way back first leaves selection mode: false while there was a
    // selection to clear.
    Q_INVOKABLE bool back();
    Q_INVOKABLE void authorize();

signals:
    void changed();

private:
    struct State;
    std::unique_ptr<State> m_state;
    UiContext *m_context = nullptr;
};

} // namespace qv
