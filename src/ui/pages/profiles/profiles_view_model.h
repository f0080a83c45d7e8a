#pragma once
// The profiles page: every stored profile as a card (which one is current,
// which are being updated), and the page's actions — select, sync, update
// all, reorder, delete, copy the link, export, and the three ways to add a
// profile (URL, file, QR image).

#include "model/profile.h"
#include "ui/controls/keyed_list_model.h"
#include <QDateTime>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

namespace qv {

class UiContext;
class ProfilesAction;
struct Profile;

// One row per profile, keyed by the profile id (the profileId role gives it
// as text); rows change one by one.
class ProfileListModel : public KeyedListModel {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role { IdRole = Qt::UserRole + 1, LabelRole, IsUrlRole, LastUpdateRole, SubscriptionRole, UpdatingRole };
    struct Row {
        qint64 id = 0;
        QString label;
        bool isUrl = false;
        QDateTime lastUpdate;
        std::optional<SubscriptionInfo> subscription; // only URL profiles show one
        bool updating = false;
        bool operator==(const Row &) const = default;
    };
    explicit ProfileListModel(QObject *parent = nullptr);
    ~ProfileListModel() override;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // Moves, inserts, removes and changes rows until the list equals `rows`.
    void setRows(const std::vector<Row> &rows);
    [[nodiscard]] const std::vector<Row> &rows() const { return m_rows; }

private:
    std::vector<Row> m_rows;
};

// The row a card shows for `profile`.
[[nodiscard]] ProfileListModel::Row profileRow(const Profile &profile, bool updating);
// The error the URL field shows for `text` (empty: none).
[[nodiscard]] QString profileUrlError(const QString &text);
// `ids` with the element at `from` moved to `to`; unchanged when either is outside.
[[nodiscard]] QStringList movedIds(QStringList ids, int from, int to);

class ProfilesViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QObject *profiles READ profiles CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // Profile ids cross into QML as text: the current one ("" for none) and
    // the arguments of the actions below.
    Q_PROPERTY(QString currentId READ currentIdText NOTIFY currentIdChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool updatingAll READ updatingAll NOTIFY updatingAllChanged)
    // Cards across: the content width over 280, at least one.
    Q_PROPERTY(int columns READ columns NOTIFY columnsChanged)
public:
    explicit ProfilesViewModel(QObject *parent = nullptr);
    ~ProfilesViewModel() override;

    void classBegin() override;
    void componentComplete() override {}
    // Listens to the profile list, the current id and the updating flags.
    void attach(UiContext *context);

    [[nodiscard]] QObject *profiles() const;
    [[nodiscard]] ProfileListModel &model() const { return *m_model; }
    [[nodiscard]] int count() const;
    [[nodiscard]] std::optional<qint64> currentId() const { return m_currentId; }
    [[nodiscard]] QString currentIdText() const;
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] bool updatingAll() const { return m_updatingAll; }

    Q_INVOKABLE void select(const QString &id);
    Q_INVOKABLE void sync(const QString &id);
    // Updates every URL profile once; a second call while it runs does nothing.
    Q_INVOKABLE void updateAll();
    // Asks, then deletes; a failure is shown.
    Q_INVOKABLE void remove(const QString &id);
    Q_INVOKABLE void copyLink(const QString &id);
    // Builds the configuration the core would run for the profile;
    // `previewReady` with the text (empty after a failure, which is shown).
    Q_INVOKABLE void preview(const QString &id);
    Q_INVOKABLE void exportFile(const QString &id);
    // The edit page closed, in whatever way: the current profile is applied
    // again after the next frame, so that an edit of it reaches the core.
    Q_INVOKABLE void editClosed();
    Q_INVOKABLE void addFromUrl(const QString &url);
    Q_INVOKABLE void addFromFile();
    Q_INVOKABLE void addFromQrImage();
    // Stores the order of `ids` (the reorder sheet's list).
    Q_INVOKABLE void reorder(const QStringList &ids);
    Q_INVOKABLE QString urlError(const QString &text) const { return profileUrlError(text); }
    [[nodiscard]] int columns() const { return m_columns; }
    Q_INVOKABLE QStringList moved(const QStringList &ids, int from, int to) const { return movedIds(ids, from, to); }
    // The ids in the order shown.
    Q_INVOKABLE QStringList profileIds() const;
    Q_INVOKABLE QString labelOf(const QString &id) const;

signals:
    void countChanged();
    void currentIdChanged();
    void loadingChanged();
    void updatingAllChanged();
    void columnsChanged();
    // The failures of an update of all profiles: [{label, error}].
    void updateAllFailed(const QVariantList &failures);
    void previewReady(const QString &id, const QString &text);
    // `editClosed` ran: the re-apply of the current profile is asked for.
    void profileReapplied();

private:
    struct State;
    void readProfiles();
    [[nodiscard]] ProfilesAction *action() const;
    // The stored profile a text from QML names (none after a warning for a
    // text that is no id).
    [[nodiscard]] std::optional<Profile> profileOf(const QString &id, const char *where) const;
    void setUpdatingAll(bool running);

    UiContext *m_context = nullptr;
    std::unique_ptr<State> m_state;
    std::unique_ptr<ProfileListModel> m_model;
    std::optional<qint64> m_currentId;
    bool m_loading = false;
    int m_columns = 1;
    bool m_updatingAll = false;
};

} // namespace qv
