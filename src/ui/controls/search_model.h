#pragma once
// The page frame's search: the configuration a page gives (whether the
// frame adds the search button, what to call with the text) with the search
// mode it drives, and the keyword list shown as deletable chips.

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace qv {

class SearchState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The frame puts the search button into the app bar.
    Q_PROPERTY(bool autoAddSearch READ autoAddSearch WRITE setAutoAddSearch NOTIFY configChanged)
    // The search text; empty outside search mode.
    Q_PROPERTY(QString query READ query NOTIFY queryChanged)
    // Search mode: on from the search button until it is left.
    Q_PROPERTY(bool searching READ searching NOTIFY queryChanged)
    // The search field's length limit.
    Q_PROPERTY(int maxLength READ maxLength CONSTANT)

public:
    static constexpr int kMaxLength = 128;
    explicit SearchState(QObject *parent = nullptr);

    [[nodiscard]] bool autoAddSearch() const { return m_autoAddSearch; }
    void setAutoAddSearch(bool on);
    [[nodiscard]] QString query() const { return m_query; }
    [[nodiscard]] bool searching() const { return m_searching; }
    [[nodiscard]] int maxLength() const { return kMaxLength; }

    // The search button: search mode on, with an empty text.
    Q_INVOKABLE void enter();
    // Every change of the field.
    Q_INVOKABLE void setText(const QString &text);
    // Empties the text (search mode stays).
    Q_INVOKABLE void clear();
    // Empties the text and leaves search mode.
    Q_INVOKABLE void exit();
    // The close button: a text is cleared first; an empty one leaves.
    Q_INVOKABLE void closePressed();
    // Back: leaves search mode and stays (false); outside it, true.
    Q_INVOKABLE bool back();

signals:
    void configChanged();
    void queryChanged();
    // The page's search callback, with the text on every change.
    void search(const QString &text);

private:
    bool m_autoAddSearch = true;
    QString m_query;
    bool m_searching = false;
};

class KeywordListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int count READ count NOTIFY keywordsUpdated)
    Q_PROPERTY(QStringList keywords READ keywords NOTIFY keywordsUpdated)

public:
    explicit KeywordListModel(QObject *parent = nullptr);

    [[nodiscard]] int count() const { return int(m_keywords.size()); }
    [[nodiscard]] QStringList keywords() const { return m_keywords; }

    // A keyword already listed is not added twice.
    Q_INVOKABLE void add(const QString &keyword);
    // The chip's delete: by position.
    Q_INVOKABLE void removeAt(int index);
    Q_INVOKABLE void setKeywords(const QStringList &keywords);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

signals:
    // After each change, with the whole list.
    void keywordsUpdated(const QStringList &keywords);

private:
    QStringList m_keywords;
};

} // namespace qv
