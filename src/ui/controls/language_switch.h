#pragma once
// The interface language in QML.
//
// Texts: `qsTrId("key")` reads the catalogue in the current language (a
// translator installed on the application answers it), `qsTrId("minutesAgo",
// n)` a count message, and `Msg.args(qsTrId("nullTip"), [label])` a message
// with arguments, given in the catalogue's order. Every binding that calls
// qsTrId is re-evaluated when the language switches, so every visible text
// changes at once.
//
// `LanguageSwitch` (one, in the shell's root) follows the language setting:
// it resolves the setting, or the system's preferred languages when there is
// none, against the supported languages, loads the result and retranslates
// every engine that has a switch, and draws the interface in that
// language's face (interface_font.h).

#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class QQmlEngine;

namespace qv {
class UiContext;

class MessageArguments : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Msg)
    QML_SINGLETON
public:
    using QObject::QObject;
    // `pattern` (what qsTrId gives for a message with arguments) with %1, %2...
    // replaced by `values` as text, in one pass.
    Q_INVOKABLE QString args(const QString &pattern, const QVariantList &values) const;
};

// Tells C++ that keeps texts of the interface language beyond one call (list
// rows whose texts a model makes once per row) that the language switched,
// once the engines have been retranslated.
class LanguageNotice : public QObject {
    Q_OBJECT
public:
    static LanguageNotice &instance();

signals:
    void switched();

private:
    using QObject::QObject;
};

class LanguageSwitch : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // The loaded locale name ("ru"); empty until the switch has attached.
    Q_PROPERTY(QString language READ language NOTIFY languageChanged)
public:
    explicit LanguageSwitch(QObject *parent = nullptr);
    ~LanguageSwitch() override;

    // The system's preferred language tags, most wanted first; by default
    // QLocale::system().uiLanguages(). Set before attaching.
    void setSystemLanguages(std::function<QStringList()> languages);
    // Follows the setting of `context`, retranslating `engine`; a QML
    // instance attaches to its own engine and context when complete.
    void attach(UiContext *context, QQmlEngine *engine);

    [[nodiscard]] QString language() const { return m_language; }

    void classBegin() override {}
    void componentComplete() override;

signals:
    void languageChanged();

private:
    void apply(const std::optional<QString> &setting);

    struct Listening;
    std::unique_ptr<Listening> m_listening;
    std::function<QStringList()> m_systemLanguages;
    QString m_language;
};

} // namespace qv
