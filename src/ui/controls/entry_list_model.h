#pragma once
// The working collection of the list and map editor pages: rows of texts
// (or key/value pairs), each with an id of its own, so rows that are equal
// keep their own selection and identity (deleting one of two equal rows
// deletes only that row). The model changes by row; only a reset to the
// starting values replaces it whole.

#include <QAbstractListModel>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <utility>
#include <vector>

namespace qv {

class UiContext;

class EntryListModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // Map editor rows have keys; list editor rows only values.
    Q_PROPERTY(bool withKeys READ withKeys WRITE setWithKeys NOTIFY shapeChanged)
    // The values' length limit (0: none); the key's is 512.
    Q_PROPERTY(int valueMaxLength READ valueMaxLength WRITE setValueMaxLength NOTIFY shapeChanged)
    Q_PROPERTY(int keyMaxLength READ keyMaxLength CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY rowsChanged)
    Q_PROPERTY(int selectionCount READ selectionCount NOTIFY selectionChanged)
    // The collection differs from the starting values (element by element).
    Q_PROPERTY(bool changed READ isChanged NOTIFY rowsChanged)

public:
    enum Role { RowIdRole = Qt::UserRole + 1, KeyRole, ValueRole, SelectedRole, PositionRole };
    Q_ENUM(Role)
    using Entry = std::pair<QString, QString>; // key (empty in lists), value
    static constexpr int kKeyMaxLength = 512;
    static constexpr int kMapValueMaxLength = 2048;

    explicit EntryListModel(QObject *parent = nullptr);
    ~EntryListModel() override;

    // Needed only for the reset confirmation.
    void attach(UiContext *context) { m_context = context; }
    void classBegin() override;
    void componentComplete() override {}

    [[nodiscard]] bool withKeys() const { return m_withKeys; }
    void setWithKeys(bool withKeys);
    [[nodiscard]] int valueMaxLength() const { return m_valueMaxLength; }
    void setValueMaxLength(int length);
    [[nodiscard]] int keyMaxLength() const { return kKeyMaxLength; }
    [[nodiscard]] int count() const { return int(m_rows.size()); }
    [[nodiscard]] int selectionCount() const;
    [[nodiscard]] bool isChanged() const;

    // The starting values (also the working collection).
    void setEntries(std::vector<Entry> entries);
    Q_INVOKABLE void setList(const QStringList &values);
    // [{key, value}, ...] in order.
    Q_INVOKABLE void setMap(const QVariantList &entries);
    [[nodiscard]] std::vector<Entry> entries() const;
    // What the page hands back: the texts, or [{key, value}, ...] in order.
    [[nodiscard]] Q_INVOKABLE QStringList values() const;
    [[nodiscard]] Q_INVOKABLE QVariantList mapEntries() const;

    Q_INVOKABLE void toggleSelected(int row);
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE void deleteSelected();
    Q_INVOKABLE void move(int from, int to);
    // The error a key or value would get for the row being edited (-1:
    // adding); empty: accepted. A text another row holds is refused; the
    // edited row's own is not.
    [[nodiscard]] Q_INVOKABLE QString keyError(const QString &key, int row) const;
    [[nodiscard]] Q_INVOKABLE QString valueError(const QString &value, int row) const;
    // Adds (row -1) or replaces a row; false when refused.
    Q_INVOKABLE bool submit(int row, const QString &key, const QString &value);
    // Back with a selection clears it and stays (false); without one the
    // page may close (true).
    Q_INVOKABLE bool back();
    // Asks "The current page has changes..." and resets only on Confirm.
    Q_INVOKABLE void confirmReset();
    void resetToInitial();

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

signals:
    void shapeChanged();
    void rowsChanged();
    void selectionChanged();

private:
    struct Row {
        quint64 id = 0;
        QString key;
        QString value;
        bool selected = false;
    };
    [[nodiscard]] bool exists(const QString &text, int exceptRow, bool key) const;
    void positionsChanged();

    std::vector<Row> m_rows;
    std::vector<Entry> m_initial;
    quint64 m_nextId = 1;
    bool m_withKeys = false;
    int m_valueMaxLength = 0;
    UiContext *m_context = nullptr;
};

// Back with a selection: clear it and stay; without one: leave.
[[nodiscard]] bool selectionBack(int selectionCount, const std::function<void()> &clear);

} // namespace qv
