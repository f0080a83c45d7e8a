#pragma once
// The proxy groups of one profile's custom override: the stored list with
// each group's validity, reordered by (from, to) and followed as it changes.

#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace qv {

class UiContext;
namespace groups {
class RowListModel;
}

class GroupsViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // The profile's id as text ("": none).
    Q_PROPERTY(QString profileId READ profileIdText WRITE setProfileIdText NOTIFY profileIdChanged)
    // Rows: groupId (text), name, typeName, icon, valid, position.
    Q_PROPERTY(QObject *groups READ groups CONSTANT)
public:
    explicit GroupsViewModel(QObject *parent = nullptr);
    ~GroupsViewModel() override;

    void classBegin() override;
    void componentComplete() override {}
    void attach(UiContext *context);

    [[nodiscard]] std::optional<qint64> profileId() const { return m_profileId; }
    void setProfileId(std::optional<qint64> id);
    [[nodiscard]] QString profileIdText() const;
    void setProfileIdText(const QString &id);
    [[nodiscard]] QObject *groups() const;
    [[nodiscard]] groups::RowListModel &rows() const { return *m_rows; }

    // `to` is the dragged group's final place.
    Q_INVOKABLE void move(int from, int to);

signals:
    void profileIdChanged();

private:
    void follow();
    void readGroups();

    UiContext *m_context = nullptr;
    std::optional<qint64> m_profileId;
    std::unique_ptr<groups::RowListModel> m_rows;
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace qv
