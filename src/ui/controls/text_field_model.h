#pragma once
// One text field of a dialog: its text within a length limit (input stops
// at the limit), its validator run as the user types, the empty-field rule
// of entry forms and the reset value the input dialog offers. The dialogs
// are views over it; a refused Submit is decided here.

#include <QJSValue>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace qv {

class TextFieldModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // Characters at most; 0 or less: no limit.
    Q_PROPERTY(int maxLength READ maxLength WRITE setMaxLength NOTIFY limitsChanged)
    // The field's label; also names the field in the empty-field error.
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY limitsChanged)
    // An empty text is refused with "{label} cannot be empty".
    Q_PROPERTY(bool required READ required WRITE setRequired NOTIFY limitsChanged)
    // text -> error text; an empty, null or undefined answer accepts.
    Q_PROPERTY(QJSValue validator READ validator WRITE setValidator NOTIFY limitsChanged)
    // A text the dialog can reset to; undefined or null: none.
    Q_PROPERTY(QVariant resetValue READ resetValue WRITE setResetValue NOTIFY resetChanged)
    // Reset is offered while a reset value exists and differs from the text.
    Q_PROPERTY(bool showReset READ showReset NOTIFY resetChanged)
    // The error under the field: shown once the user typed or submitted.
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    // Checked when the field is left and on Submit (validate()), not on
    // every key: the first letters of an address are no error. An error
    // already shown is checked again as the user types, so it goes as soon
    // as the text is right.
    Q_PROPERTY(bool checkOnLeave READ checkOnLeave WRITE setCheckOnLeave NOTIFY limitsChanged)

public:
    explicit TextFieldModel(QObject *parent = nullptr);

    [[nodiscard]] QString text() const { return m_text; }
    // Cut to the length limit, so input stops there.
    void setText(const QString &text);
    [[nodiscard]] int maxLength() const { return m_maxLength; }
    void setMaxLength(int length);
    [[nodiscard]] QString label() const { return m_label; }
    void setLabel(const QString &label);
    [[nodiscard]] bool required() const { return m_required; }
    void setRequired(bool required);
    [[nodiscard]] QJSValue validator() const { return m_jsValidator; }
    void setValidator(const QJSValue &validator);
    // For C++ owners (view models): text -> error text, empty accepts.
    void setCheck(std::function<QString(const QString &)> check);
    [[nodiscard]] QVariant resetValue() const;
    void setResetValue(const QVariant &value);
    [[nodiscard]] bool showReset() const { return m_resetValue && *m_resetValue != m_text; }
    [[nodiscard]] QString error() const { return m_error; }
    [[nodiscard]] bool checkOnLeave() const { return m_checkOnLeave; }
    void setCheckOnLeave(bool on);

    // The error `text` would get (empty: accepted); shows nothing.
    [[nodiscard]] Q_INVOKABLE QString check(const QString &text) const;
    // The starting text: no error is shown until the user changes it.
    Q_INVOKABLE void start(const QString &text);
    // Checks the current text and shows its error; true when accepted.
    Q_INVOKABLE bool validate();

signals:
    void textChanged();
    void limitsChanged();
    void resetChanged();
    void errorChanged();

private:
    void setError(const QString &error);

    QString m_text;
    int m_maxLength = 0;
    QString m_label;
    bool m_required = false;
    QJSValue m_jsValidator;
    std::function<QString(const QString &)> m_check;
    std::optional<QString> m_resetValue;
    QString m_error;
    bool m_touched = false;
    bool m_checkOnLeave = false;
};

} // namespace qv
