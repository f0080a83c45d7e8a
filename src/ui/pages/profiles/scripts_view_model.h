#pragma once
// The override scripts page: the stored scripts (one selected at most), and
// opening, saving and deleting them through ScriptsAction.

#include "model/profile.h"
#include <QAbstractListModel>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <vector>

namespace qv {

class UiContext;
class ScriptsAction;

class ScriptsViewModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // Script ids cross into QML as text: the selected one ("" for none), the
    // scriptId role and the arguments below ("" for a new script).
    Q_PROPERTY(QString selectedId READ selectedIdText NOTIFY selectedChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { IdRole = Qt::UserRole + 1, LabelRole };
    explicit ScriptsViewModel(QObject *parent = nullptr);
    ~ScriptsViewModel() override;

    void classBegin() override;
    void componentComplete() override {}
    void attach(UiContext *context);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    [[nodiscard]] std::optional<qint64> selectedId() const { return m_selected; }
    [[nodiscard]] QString selectedIdText() const;
    [[nodiscard]] int count() const { return int(m_rows.size()); }

    // Selects the script, or clears the selection when it was selected.
    Q_INVOKABLE void toggle(const QString &id);
    // Back: clears a selection (false: the page stays) or lets the page go.
    Q_INVOKABLE bool back();
    // {title, text} the editor opens with ("": a new script).
    Q_INVOKABLE QVariantMap editorContent(const QString &id) const;
    // Saves; answered by saveFinished once the script is stored or refused.
    Q_INVOKABLE void save(const QString &id, const QString &title, const QString &text);
    // The name dialog's check for the script `id` ("": new).
    Q_INVOKABLE QString nameError(const QString &id, const QString &label) const;
    // Asks, then deletes the selected script and its file.
    Q_INVOKABLE void removeSelected();

signals:
    void selectedChanged();
    void countChanged();
    // The refusal's text (a name, the file or the database), empty when stored.
    void saveFinished(const QString &error);

private:
    struct Row {
        qint64 id;
        QString label;
    };
    void readScripts();
    void toggleId(qint64 id);
    // The stored script a text from QML names; none for "" (a new script),
    // an unknown id or (after a warning) a text that is no id.
    [[nodiscard]] std::optional<Script> storedScript(const QString &id, const char *where) const;

    UiContext *m_context = nullptr;
    std::unique_ptr<ScriptsAction> m_action;
    struct State;
    std::unique_ptr<State> m_state;
    std::vector<Row> m_rows;
    std::optional<qint64> m_selected;
};

} // namespace qv
