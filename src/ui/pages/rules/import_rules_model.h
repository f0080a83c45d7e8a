#pragma once
// The rule import of an added-rules list: pasted text or a file, parsed and
// stored as one, before the list's rules. A text without rules shows the
// invalid-rules tip; rules the database refuses say they were not saved.

#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace qv {

class UiContext;

class ImportRulesModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // The profile's id as text; "": the global added rules.
    Q_PROPERTY(QString profileId READ profileIdText WRITE setProfileIdText NOTIFY profileChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
public:
    explicit ImportRulesModel(QObject *parent = nullptr) : QObject(parent) {}

    void classBegin() override;
    void componentComplete() override {}
    void attach(UiContext *context) { m_context = context; }

    [[nodiscard]] QString profileIdText() const;
    void setProfileIdText(const QString &id);
    [[nodiscard]] bool busy() const { return m_busy; }
    Q_INVOKABLE void setBusy(bool busy);
    // The paste dialog's check.
    Q_INVOKABLE bool parses(const QString &text) const;
    Q_INVOKABLE void importText(const QString &text);
    // Picks a file with the program's file picker and imports its text.
    Q_INVOKABLE void importFile();
    // A text read for import; `readable` false refuses it with the tip.
    void importRead(const QString &text, bool readable);

signals:
    void profileChanged();
    void busyChanged();
    void finished(bool ok);

private:
    UiContext *m_context = nullptr;
    // The profile the rules go to; none for the global rules.
    std::optional<qint64> m_profileId;
    // False after a text that is no id: such an import goes nowhere, not
    // into the global rules.
    bool m_ownerKnown = true;
    bool m_busy = false;
};

} // namespace qv
