#pragma once
// The geodata page: the automatic update settings, and per file its size,
// age, download address, an address editor and an update through the core.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QQmlParserStatus>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>


namespace qv {
class UiContext;

class ResourcesViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(bool autoUpdate READ autoUpdate NOTIFY changed)
    Q_PROPERTY(int interval READ interval NOTIFY changed)
    // [{name, info, url, defaultUrl, updating}] in resource order.
    Q_PROPERTY(QVariantList items READ items NOTIFY changed)
public:
    // Asks the core to update one file ("MMDB", ...); answers its error text,
    // empty when it is done.
    using Updater = std::function<QCoro::Task<QString>(QString name)>;

    explicit ResourcesViewModel(QObject *parent = nullptr);
    ~ResourcesViewModel() override;
    void classBegin() override;
    void componentComplete() override {}
    // `homeDir` holds the files; `updater` empty: the running core.
    void attach(UiContext *context, QString homeDir = {}, Updater updater = {});

    bool autoUpdate() const;
    int interval() const;
    QVariantList items() const;

    Q_INVOKABLE void setAutoUpdate(bool on);
    Q_INVOKABLE QString intervalError(const QString &text) const;
    // Stores a confirmed interval when it is a whole number above 0.
    Q_INVOKABLE void setInterval(const QString &text);
    Q_INVOKABLE QString urlError(const QString &text) const;
    // Stores a new address for `name`; an unchanged one stores nothing.
    Q_INVOKABLE void setUrl(const QString &name, const QString &url);
    Q_INVOKABLE void sync(const QString &name);
    // Reads the files' sizes and ages again.
    Q_INVOKABLE void refreshFiles();

signals:
    void changed();

private:
    struct State;
    std::unique_ptr<State> m_state;
    UiContext *m_context = nullptr;
};

} // namespace qv
