#pragma once
// The override page of one profile: its mode, the script it uses in the
// script mode, and the custom override's counts with quick fill. Everything
// shown comes from the providers of the profile; each tap is stored at once.

#include <QObject>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace qv {

class UiContext;

class OverrideViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // Ids as text ("": none).
    Q_PROPERTY(QString profileId READ profileIdText WRITE setProfileIdText NOTIFY profileChanged)
    // 0 standard, 1 script, 2 custom.
    Q_PROPERTY(int mode READ mode NOTIFY modeChanged)
    // {id, label} with the id as text.
    Q_PROPERTY(QVariantList scripts READ scripts NOTIFY scriptsChanged)
    Q_PROPERTY(QString scriptId READ scriptIdText NOTIFY scriptsChanged)
    // -1 while loading.
    Q_PROPERTY(qint64 groupsCount READ groupsCount NOTIFY countsChanged)
    Q_PROPERTY(qint64 rulesCount READ rulesCount NOTIFY countsChanged)
    Q_PROPERTY(bool showQuickFill READ showQuickFill NOTIFY countsChanged)
public:
    explicit OverrideViewModel(QObject *parent = nullptr);
    ~OverrideViewModel() override;

    void classBegin() override;
    void componentComplete() override {}
    void attach(UiContext *context);

    [[nodiscard]] std::optional<qint64> profileId() const { return m_profileId; }
    void setProfileId(std::optional<qint64> id);
    [[nodiscard]] QString profileIdText() const;
    void setProfileIdText(const QString &id);
    [[nodiscard]] int mode() const;
    [[nodiscard]] QVariantList scripts() const;
    [[nodiscard]] std::optional<qint64> scriptId() const;
    [[nodiscard]] QString scriptIdText() const;
    [[nodiscard]] qint64 groupsCount() const;
    [[nodiscard]] qint64 rulesCount() const;
    [[nodiscard]] bool showQuickFill() const;

    Q_INVOKABLE void setMode(int mode);
    // Chooses the script, or clears the choice when it was chosen.
    Q_INVOKABLE void toggleScript(const QString &id);
    // Asks, then replaces the custom groups and rules by the configuration's.
    Q_INVOKABLE void quickFill();
    // Whether a view of another module is compiled in.
    Q_INVOKABLE bool pageAvailable(const QString &url) const;
    // Preview: asks for the profile's configuration (previewRequested)
    // while the profile exists; nothing once it has been deleted.
    Q_INVOKABLE void requestPreview();

signals:
    void profileChanged();
    void modeChanged();
    void scriptsChanged();
    void countsChanged();
    void quickFillDone(bool ok);
    void previewRequested();

private:
    struct State;
    void reattach();

    UiContext *m_context = nullptr;
    std::optional<qint64> m_profileId;
    std::unique_ptr<State> m_state;
};

// Whether the quick fill banner shows: no custom groups while the
// configuration has some, or no custom rules while it has some (a count
// still loading is -1, never 0).
[[nodiscard]] bool quickFillOffered(qint64 groupsCount, qint64 rulesCount, bool configHasGroups, bool configHasRules);

} // namespace qv
