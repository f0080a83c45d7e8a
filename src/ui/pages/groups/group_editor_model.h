#pragma once
// The proxy-group editor sheet: one working copy of a group that the form
// and its pages change, the snapshot the exit check compares with, the
// members and providers pages' marked names (applied after a quiet spell,
// when their page closes, or before a save), and saving and deleting.
// Nothing reaches the stored list before a save; the copy and any marked
// names go with the sheet.

#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <memory>

namespace qv {

class UiContext;
class TimerSource;
struct ProxyGroup;
namespace groups {
class RowListModel;
}

class GroupEditorModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // Ids as text: the profile, and the stored group to start from ("" or
    // -1 starts a new group).
    Q_PROPERTY(QString profileId READ profileIdText WRITE setProfileIdText NOTIFY startChanged)
    Q_PROPERTY(QString groupId READ groupIdText WRITE setGroupIdText NOTIFY startChanged)
    // The working copy for the form: texts ("" for null), switches (null as
    // off), number texts, typeIndex, typeName, memberCount, providerCount,
    // membersValid, providersValid, includeAllProxies, includeAllProviders.
    Q_PROPERTY(QVariantMap group READ groupMap NOTIFY groupChanged)
    Q_PROPERTY(bool isNew READ isNew NOTIFY groupChanged)
    // A stored group was asked for and has not arrived yet: the form waits,
    // and nothing can be changed or saved.
    Q_PROPERTY(bool loading READ loading NOTIFY groupChanged)
    Q_PROPERTY(bool changed READ changed NOTIFY groupChanged)
    Q_PROPERTY(QStringList typeNames READ typeNames CONSTANT)
    // Rows of the edit pages: name, subtitle, valid, marked, position.
    Q_PROPERTY(QObject *members READ members CONSTANT)
    Q_PROPERTY(QObject *providers READ providers CONSTANT)
    // Rows of the add pages: kind, name, subtitle, marked, position.
    Q_PROPERTY(QObject *memberOffers READ memberOffers CONSTANT)
    Q_PROPERTY(QObject *providerOffers READ providerOffers CONSTANT)
public:
    explicit GroupEditorModel(QObject *parent = nullptr, TimerSource *timers = nullptr);
    ~GroupEditorModel() override;

    void classBegin() override;
    void componentComplete() override;
    void attach(UiContext *context);

    [[nodiscard]] std::optional<qint64> profileId() const { return m_profileId; }
    void setProfileId(std::optional<qint64> id);
    [[nodiscard]] qint64 groupId() const { return m_groupId; }
    void setGroupId(qint64 id);
    [[nodiscard]] QString profileIdText() const;
    void setProfileIdText(const QString &id);
    [[nodiscard]] QString groupIdText() const;
    void setGroupIdText(const QString &id);

    [[nodiscard]] const ProxyGroup &edited() const;
    // Replaces the working copy when it differs (the form's every change).
    void update(const ProxyGroup &group);
    [[nodiscard]] QVariantMap groupMap() const;
    [[nodiscard]] bool isNew() const;
    [[nodiscard]] bool loading() const;
    [[nodiscard]] bool changed() const;
    [[nodiscard]] QStringList typeNames() const;
    [[nodiscard]] QObject *members() const;
    [[nodiscard]] QObject *providers() const;
    [[nodiscard]] QObject *memberOffers() const;
    [[nodiscard]] QObject *providerOffers() const;
    [[nodiscard]] groups::RowListModel &memberRows() const;
    [[nodiscard]] groups::RowListModel &memberOfferRows() const;

    // Text fields: name, icon, filter, excludeFilter, excludeType,
    // expectedStatus, url. Written as typed.
    Q_INVOKABLE void setText(const QString &field, const QString &text);
    // Number fields: interval, maxFailedTimes. False (nothing stored) for a
    // text a number row does not accept.
    Q_INVOKABLE bool setNumber(const QString &field, const QString &text);
    // Switches: hidden, disableUDP, lazy, includeAllProxies, includeAllProviders.
    Q_INVOKABLE void toggle(const QString &field);
    Q_INVOKABLE void setType(int index);
    // list: "proxies" or "use"; `to` is the entry's final place.
    Q_INVOKABLE void moveEntry(const QString &list, int from, int to);
    // Marks a name for removal from "proxies" or "use"; applied 450 ms after the last mark.
    Q_INVOKABLE void markRemove(const QString &list, const QString &name);
    // Marks an offer ("targets", "groups", "proxies", "providers") for adding;
    // applied 350 ms after the last mark of that kind.
    Q_INVOKABLE void markAdd(const QString &kind, const QString &name);
    // Applies every marked name now (a page closes, a save starts).
    Q_INVOKABLE void applyPending();
    // The exit check compares with this; the sheet takes it once it is shown.
    Q_INVOKABLE void takeSnapshot();

    // Saves (shows why not) and asks the sheet to close when stored.
    Q_INVOKABLE void saveAndClose();
    // Leaving the sheet: `askFirst` when a page above the form was shown
    // (a tap outside the sheet). Closes, asks to save, or stays.
    Q_INVOKABLE void requestExit(bool askFirst);
    // Asks, deletes the group the editor was opened on (by its stored name,
    // whatever the name field holds) and closes once it is gone; a delete
    // that is refused or finds nothing keeps the editor and says so.
    Q_INVOKABLE void removeGroup();

    // True when stored; the refusals are shown as message dialogs.
    QCoro::Task<bool> save();

signals:
    void startChanged();
    void groupChanged();
    // The sheet should close (saved, deleted, left).
    void closeRequested();

private:
    void load();
    void follow();
    void refreshLists();
    void applyRemove(const QString &list);
    void applyAdd(const QString &kind);

    UiContext *m_context = nullptr;
    std::optional<qint64> m_profileId;
    qint64 m_groupId = -1;
    bool m_complete = true;
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace qv
