#pragma once
// The edit page of one profile: the form's starting values and checks, the
// configuration file's size and age, a replacement configuration (edited
// text or an uploaded file) kept until Save, and Save itself.

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include "model/profile.h"

#include <optional>

namespace qv {

class UiContext;
class ProfilesAction;

// The checks of the form's fields (empty: no error).
[[nodiscard]] QString profileNameError(const QString &text);
[[nodiscard]] QString profileEditUrlError(const QString &text);
[[nodiscard]] QString profileIntervalError(const QString &text);
// "<size>  ·  <relative time>" of the file row.
[[nodiscard]] QString profileFileText(qint64 size, const QDateTime &modified, const QDateTime &now);

class EditProfileViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // The profile's id as text ("": none).
    Q_PROPERTY(QString profileId READ profileIdText WRITE setProfileIdText NOTIFY loaded)
    Q_PROPERTY(QString label READ label NOTIFY loaded)
    // The title of the code editor: the label, or the id when it is blank.
    Q_PROPERTY(QString displayLabel READ displayLabel NOTIFY loaded)
    Q_PROPERTY(QString url READ url NOTIFY loaded)
    Q_PROPERTY(bool isUrl READ isUrl NOTIFY loaded)
    Q_PROPERTY(bool autoUpdate READ autoUpdate NOTIFY loaded)
    Q_PROPERTY(QString interval READ interval NOTIFY loaded)
    Q_PROPERTY(bool hasFile READ hasFile NOTIFY fileChanged)
    Q_PROPERTY(QString fileText READ fileText NOTIFY fileChanged)
    Q_PROPERTY(bool hasPending READ hasPending NOTIFY fileChanged)
public:
    explicit EditProfileViewModel(QObject *parent = nullptr);
    ~EditProfileViewModel() override;

    void classBegin() override;
    void componentComplete() override {}
    void attach(UiContext *context);

    [[nodiscard]] std::optional<qint64> profileId() const { return m_id; }
    // Reads the stored profile and its file's size and age.
    void setProfileId(std::optional<qint64> id);
    [[nodiscard]] QString profileIdText() const;
    void setProfileIdText(const QString &id);
    [[nodiscard]] QString label() const { return m_label; }
    [[nodiscard]] QString displayLabel() const { return m_displayLabel; }
    [[nodiscard]] QString url() const { return m_url; }
    [[nodiscard]] bool isUrl() const { return !m_url.isEmpty(); }
    [[nodiscard]] bool autoUpdate() const { return m_autoUpdate; }
    [[nodiscard]] QString interval() const { return m_interval; }
    [[nodiscard]] bool hasFile() const { return m_size >= 0; }
    [[nodiscard]] QString fileText() const;
    [[nodiscard]] bool hasPending() const { return m_pending.has_value(); }

    Q_INVOKABLE QString nameError(const QString &text) const { return profileNameError(text); }
    Q_INVOKABLE QString urlError(const QString &text) const { return profileEditUrlError(text); }
    Q_INVOKABLE QString intervalError(const QString &text) const { return profileIntervalError(text); }
    // Whether the form's fields differ from the profile the page opened with
    // (the URL only for a URL profile).
    Q_INVOKABLE bool formChanged(const QString &label, const QString &url, const QString &interval,
                                 bool autoUpdate) const;
    // The configuration as text, the last accepted edit, else the file:
    // answered by configTextRead. A file of megabytes is read and decoded
    // away from the interface thread.
    Q_INVOKABLE void readConfigText();
    // Keeps `text` as the new configuration until Save.
    Q_INVOKABLE void acceptText(const QString &text);
    // Asks the core whether it takes `text`; answers with textChecked (an
    // empty message: taken, or the check itself failed and was shown).
    Q_INVOKABLE void checkText(const QString &text);
    // Picks a file whose bytes become the new configuration until Save.
    Q_INVOKABLE void upload();
    // Saves the form; `saved` when the page may close.
    Q_INVOKABLE void save(const QString &label, const QString &url, const QString &interval, bool autoUpdate);

    // For tests: the configuration waiting for Save.
    [[nodiscard]] std::optional<QByteArray> pending() const { return m_pending; }
    void setPending(QByteArray bytes);

signals:
    void loaded();
    void fileChanged();
    void saved();
    void textChecked(const QString &text, const QString &message);
    void configTextRead(const QString &text);

private:
    [[nodiscard]] ProfilesAction *action() const;

    UiContext *m_context = nullptr;
    std::optional<qint64> m_id;
    // The profile as the page opened it: what a Save names when the profile
    // is gone meanwhile (the save is refused, and says so).
    std::optional<Profile> m_opened;
    QString m_label;
    QString m_displayLabel;
    QString m_url;
    QString m_interval;
    bool m_autoUpdate = true;
    qint64 m_size = -1; // -1: no file
    QDateTime m_modified;
    std::optional<QString> m_cachedText;
    std::optional<QByteArray> m_pending;
};

} // namespace qv
