/*
 * Holds one field's text and decides which error is shown for it. A changed text is cut to the
 * limit, stored and announced, then goes through check() and setError() unless checking waits for
 * the field to be left. The touched flag ties the steps together: setError() hides errors while it
 * is false, start() clears it and validate() sets it.
 */
#include "ui/controls/text_field_model.h"

#include "ui/controls/frame_texts.h"

namespace qv {

TextFieldModel::TextFieldModel(QObject *parent) : QObject(parent) {}

void TextFieldModel::setText(const QString &text)
{
    QString next = m_maxLength > 0 ? text.left(m_maxLength) : text;
    if (next == m_text) {
        // The view may still show the longer text it tried to set.
        if (next != text)
            emit textChanged();
        return;
    }
    // showReset() depends on m_text, so it is read before and after the change; resetChanged goes
    // out only when the answer flips.
    const bool resetShown = showReset();
    m_text = std::move(next);
    // Set before setError() below, which would otherwise drop the error.
    m_touched = true;
    emit textChanged();
    if (resetShown != showReset())
        emit resetChanged();
    if (!m_checkOnLeave || !m_error.isEmpty())
        setError(check(m_text));
}

void TextFieldModel::setCheckOnLeave(bool on)
{
    if (on == m_checkOnLeave)
        return;
    m_checkOnLeave = on;
    emit limitsChanged();
}

void TextFieldModel::setMaxLength(int length)
{
    if (length == m_maxLength)
        return;
    m_maxLength = length;
    emit limitsChanged();
    if (m_maxLength > 0 && m_text.size() > m_maxLength) {
        m_text.truncate(m_maxLength);
        emit textChanged();
    }
}

void TextFieldModel::setLabel(const QString &label)
{
    if (label == m_label)
        return;
    m_label = label;
    emit limitsChanged();
}

void TextFieldModel::setRequired(bool required)
{
    if (required == m_required)
        return;
    m_required = required;
    emit limitsChanged();
}

void TextFieldModel::setValidator(const QJSValue &validator)
{
    m_jsValidator = validator;
    emit limitsChanged();
}

void TextFieldModel::setCheck(std::function<QString(const QString &)> check)
{
    m_check = std::move(check);
    emit limitsChanged();
}

QVariant TextFieldModel::resetValue() const
{
    return m_resetValue ? QVariant(*m_resetValue) : QVariant();
}

void TextFieldModel::setResetValue(const QVariant &value)
{
    // An empty string is a reset value of its own, distinct from having none.
    std::optional<QString> next;
    if (value.isValid() && !value.isNull())
        next = value.toString();
    if (next == m_resetValue)
        return;
    m_resetValue = std::move(next);
    emit resetChanged();
}

QString TextFieldModel::check(const QString &text) const
{
    // The field's own rule first, then the empty-field rule.
    if (m_check) {
        if (QString error = m_check(text); !error.isEmpty())
            return error;
    }
    if (m_jsValidator.isCallable()) {
        const QJSValue answer = QJSValue(m_jsValidator).call({QJSValue(text)});
        // Any other answer becomes the error as a string: a validator returning true refuses the
        // text with "true".
        if (!answer.isUndefined() && !answer.isNull() && !answer.toString().isEmpty())
            return answer.toString();
    }
    if (m_required && text.isEmpty())
        return ui::labelledText("emptyTip", "{label} cannot be empty", m_label);
    return {};
}

void TextFieldModel::start(const QString &text)
{
    setText(text);
    // Cleared after setText(), which sets it. setError() then removes an old error even when the
    // text was unchanged.
    m_touched = false;
    setError(QString());
}

bool TextFieldModel::validate()
{
    m_touched = true;
    setError(check(m_text));
    return m_error.isEmpty();
}

void TextFieldModel::setError(const QString &error)
{
    const QString shown = m_touched ? error : QString();
    if (shown == m_error)
        return;
    m_error = shown;
    emit errorChanged();
}

} // namespace qv
