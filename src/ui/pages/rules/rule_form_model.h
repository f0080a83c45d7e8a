#pragma once
// The working copy of one rule on the rule page (custom rules of a profile):
// every edit replaces it, the pickers read their lists from the profile's
// configuration, and saving checks it, then stores it and answers only once
// the write is done, so a failed write keeps the page open with its error.
// Also the rule dialog's checks and result (added and global rules).

#include <QObject>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace qv {

class UiContext;
struct Rule;

class RuleFormModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // The profile's id as text ("": none).
    Q_PROPERTY(QString profileId READ profileIdText WRITE setProfileIdText NOTIFY profileChanged)
    // The rule the page opened with (empty: a new rule).
    Q_PROPERTY(QVariantMap initial READ initial WRITE setInitial NOTIFY initialChanged)
    Q_PROPERTY(QVariantMap rule READ rule NOTIFY ruleChanged)
    Q_PROPERTY(QString typeName READ typeName NOTIFY ruleChanged)
    Q_PROPERTY(bool isNew READ isNew NOTIFY initialChanged)
    Q_PROPERTY(bool changed READ changed NOTIFY ruleChanged)
    Q_PROPERTY(bool hasFlags READ hasFlags NOTIFY ruleChanged)
    // "content", "ruleSet" or "none" (MATCH); "target" or "subRule".
    Q_PROPERTY(QString payloadRow READ payloadRow NOTIFY ruleChanged)
    Q_PROPERTY(QString destinationRow READ destinationRow NOTIFY ruleChanged)
    Q_PROPERTY(bool targetValid READ targetValid NOTIFY validityChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
public:
    explicit RuleFormModel(QObject *parent = nullptr);
    ~RuleFormModel() override;

    void classBegin() override;
    void componentComplete() override {}
    void attach(UiContext *context);

    [[nodiscard]] std::optional<qint64> profileId() const { return m_profileId; }
    void setProfileId(std::optional<qint64> id);
    [[nodiscard]] QString profileIdText() const;
    void setProfileIdText(const QString &id);
    [[nodiscard]] QVariantMap initial() const;
    void setInitial(const QVariantMap &rule);
    [[nodiscard]] QVariantMap rule() const;
    [[nodiscard]] QString typeName() const;
    [[nodiscard]] bool isNew() const;
    [[nodiscard]] bool changed() const;
    [[nodiscard]] bool hasFlags() const;
    [[nodiscard]] QString payloadRow() const;
    [[nodiscard]] QString destinationRow() const;
    [[nodiscard]] bool targetValid() const;
    [[nodiscard]] bool saving() const { return m_saving; }

    Q_INVOKABLE void setType(int type);
    // "content", "target", "ruleProvider" or "subRule"; content is cut at 1024.
    Q_INVOKABLE void setText(const QString &field, const QString &text);
    Q_INVOKABLE void setFlag(const QString &flag, bool on);

    // Picker lists: {name, detail, key} entries, or sections of them.
    Q_INVOKABLE QVariantList typeEntries() const;
    Q_INVOKABLE QVariantList targetSections() const;
    Q_INVOKABLE QStringList ruleSets() const;
    Q_INVOKABLE QStringList subRules() const;

    // Checks, then stores; saved(true) once the rule is on disk, saved(false)
    // after a refused check or a failed write (both shown as dialogs).
    Q_INVOKABLE void save();
    Q_INVOKABLE void showTargetWarning();
    // Leaves the page (closeRequested, or a save that closes through
    // `saved`); `pickerOpen`: the sheet's close button was pressed over a
    // picker, which asks first whether to leave the window.
    Q_INVOKABLE void requestLeave(bool pickerOpen);

    // The rule dialog: offered types {type, value}, the empty fields' error
    // texts by field, and the finished rule.
    Q_INVOKABLE QVariantList dialogTypes() const;
    Q_INVOKABLE QVariantMap dialogErrors(const QString &content, const QString &target) const;
    Q_INVOKABLE QVariantMap dialogResult(const QVariantMap &given, int type, const QString &content,
                                         const QString &target, bool noResolve, bool src) const;

signals:
    void profileChanged();
    void initialChanged();
    void ruleChanged();
    void validityChanged();
    void savingChanged();
    void saved(bool ok);
    void closeRequested();

private:
    struct State;
    void watchProfile();
    void setWorking(const Rule &rule);

    UiContext *m_context = nullptr;
    std::optional<qint64> m_profileId;
    bool m_saving = false;
    std::unique_ptr<State> m_state;
};

} // namespace qv
