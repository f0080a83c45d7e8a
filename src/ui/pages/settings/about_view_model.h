#pragma once
// The about page (identity, links, five quick taps that switch developer
// mode on) and the developer page (developer mode off again, test actions).

#include <QObject>
#include <QVariantList>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace qv {
class UiContext;
namespace settings {
class TapCounter;
}

class AboutViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString appName READ appName CONSTANT)
    Q_PROPERTY(QString version READ version NOTIFY changed)
    Q_PROPERTY(QString projectUrl READ projectUrl CONSTANT)
    Q_PROPERTY(QString coreUrl READ coreUrl CONSTANT)
    // [{name, avatar, link}]: the other contributors, as built in.
    Q_PROPERTY(QVariantList contributors READ contributors CONSTANT)
public:
    explicit AboutViewModel(QObject *parent = nullptr);
    ~AboutViewModel() override;
    void classBegin() override;
    void componentComplete() override {}
    void attach(UiContext *context);

    QString appName() const;
    QString version() const;
    QString projectUrl() const;
    QString coreUrl() const;
    QVariantList contributors() const;

    // One tap on the identity header; the fifth quick one switches
    // developer mode on and says so.
    Q_INVOKABLE void tapHeader();
    // Asks in the "External link" dialog, then opens the address.
    Q_INVOKABLE void openLink(const QString &url);
    // Fetches the client configuration and offers a newer version, or says
    // the application is up to date.
    Q_INVOKABLE void checkUpdate();

signals:
    void changed();

private:
    void enableDeveloperMode();
    UiContext *m_context = nullptr;
    std::unique_ptr<settings::TapCounter> m_counter;
};

class DeveloperViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(bool developerMode READ developerMode NOTIFY changed)
    Q_PROPERTY(bool preRelease READ preRelease NOTIFY changed)
public:
    explicit DeveloperViewModel(QObject *parent = nullptr);
    ~DeveloperViewModel() override;
    void classBegin() override;
    void componentComplete() override {}
    void attach(UiContext *context);

    bool developerMode() const { return m_developerMode; }
    bool preRelease() const;
    Q_INVOKABLE void setDeveloperMode(bool on);
    // Asks, then makes the core crash.
    Q_INVOKABLE void crashTest();
    // Asks, then deletes the settings, the database and the profiles and
    // ends the program.
    Q_INVOKABLE void clearData();
    // Deletes the files no profile or script uses.
    Q_INVOKABLE void pruneCache();
    Q_INVOKABLE void messageTest();
    // A thousand log lines of random Latin and CJK text.
    Q_INVOKABLE void logsTest();

signals:
    void changed();

private:
    struct State;
    std::unique_ptr<State> m_state;
    UiContext *m_context = nullptr;
    bool m_developerMode = false;
};

} // namespace qv
