#pragma once
// One stored rule list as the editors show it: a profile's custom rules, a
// profile's added rules or the global added rules, or (switches) the global
// rules with the profile's on/off state. Rows are keyed by rule id and change
// by row; the selection lives in the items provider under the list's key, so
// it survives the view being rebuilt.

#include "ui/controls/keyed_list_model.h"
#include <QQmlParserStatus>
#include <QSet>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

namespace qv {

class UiContext;
struct Rule;

class RuleListModel : public KeyedListModel, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // "custom", "added", "global" or "switches".
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY sourceChanged)
    // The profile's id as text ("": none); ids never reach QML as numbers.
    Q_PROPERTY(QString profileId READ profileIdText WRITE setProfileIdText NOTIFY sourceChanged)
    // Notified after every change of the rows (the rows' places in the
    // group follow it), not only of their number.
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool selectionMode READ selectionMode NOTIFY selectionChanged)
public:
    enum Role { IdRole = Qt::UserRole + 1, TypeNameRole, DetailRole, TargetRole, LookRole, SelectedRole, LineRole, EnabledRole };
    explicit RuleListModel(QObject *parent = nullptr);
    ~RuleListModel() override;

    void classBegin() override;
    void componentComplete() override;
    void attach(UiContext *context);

    [[nodiscard]] QString kind() const { return m_kind; }
    void setKind(const QString &kind);
    [[nodiscard]] std::optional<qint64> profileId() const { return m_profileId; }
    void setProfileId(std::optional<qint64> id);
    [[nodiscard]] QString profileIdText() const;
    void setProfileIdText(const QString &id);
    [[nodiscard]] int count() const;
    [[nodiscard]] bool selectionMode() const;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // The rules' ids are the texts of the ruleId role.
    Q_INVOKABLE void toggle(const QString &id);
    // Every rule selected, or none when all already were.
    Q_INVOKABLE void selectAll();
    // Asks, then deletes the selected rules and clears the selection.
    Q_INVOKABLE void deleteSelected();
    // Asks (deleteTip), then deletes one rule; ruleDeleted tells when it did.
    Q_INVOKABLE void deleteOne(const QString &id);
    Q_INVOKABLE void move(int from, int to);
    // Back: clears a selection (false: stay) or lets the view go.
    Q_INVOKABLE bool back();
    // The rule as the dialogs read it (empty: no such rule).
    Q_INVOKABLE QVariantMap rule(const QString &id) const;
    // Stores a rule the rule dialog made (added and global lists), then
    // `ruleStored` with its id: whether the database has it. A refusal is
    // shown in the "Tip" dialog, naming the rule.
    Q_INVOKABLE void storeRule(const QVariantMap &rule);
    // The warning of an invalid target ("... is an invalid policy").
    Q_INVOKABLE void showWarning(const QString &id);
    // Switches list: the global rule on or off for the profile.
    Q_INVOKABLE void setEnabled(const QString &id, bool enabled);

signals:
    void sourceChanged();
    void countChanged();
    void selectionChanged();
    void ruleDeleted(const QString &id);
    void ruleStored(const QString &id, bool stored);

private:
    struct Row;
    struct State;
    void reattach();
    void reload();
    void updateSelection();
    void setRows(std::vector<Row> rows);
    [[nodiscard]] QString selectionKey() const;
    [[nodiscard]] std::vector<qint64> selectedIds() const;
    [[nodiscard]] QSet<qint64> selectedIdSet() const;
    void setSelection(const std::vector<qint64> &ids);
    [[nodiscard]] const Rule *findRule(qint64 id) const;
    // The listed rule a text from QML names; null (after a warning for a
    // text that is no id) when there is none.
    [[nodiscard]] const Rule *findRule(const QString &id, const char *where) const;

    UiContext *m_context = nullptr;
    QString m_kind = QStringLiteral("global");
    std::optional<qint64> m_profileId;
    bool m_complete = false;
    std::unique_ptr<State> m_state;
    std::vector<Row> m_rows;
};

} // namespace qv
