#pragma once
// The override scripts page: the stored scripts (one selected at most), and
// opening, saving and deleting them through ScriptsAction.

#include <QAbstractListModel>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

namespace qv {

class UiContext;
class ScriptsAction;

class ScriptsViewModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(qint64 selectedId READ selectedId NOTIFY selectedChanged)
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
    [[nodiscard]] qint64 selectedId() const { return m_selected; }
    [[nodiscard]] int count() const { return int(m_rows.size()); }

    // Selects the script, or clears the selection when it was selected.
    Q_INVOKABLE void toggle(qint64 id);
    // Back: clears a selection (false: the page stays) or lets the page go.
    Q_INVOKABLE bool back();
    // {title, text} the editor opens with (-1: a new script).
    Q_INVOKABLE QVariantMap editorContent(qint64 id) const;
    // Saves; answered by saveFinished once the script is stored or refused.
    Q_INVOKABLE void save(qint64 id, const QString &title, const QString &text);
    // The name dialog's check for the script `id` (-1: new).
    Q_INVOKABLE QString nameError(qint64 id, const QString &label) const;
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

    UiContext *m_context = nullptr;
    std::unique_ptr<ScriptsAction> m_action;
    struct State;
    std::unique_ptr<State> m_state;
    std::vector<Row> m_rows;
    qint64 m_selected = -1;
};

} // namespace qv
