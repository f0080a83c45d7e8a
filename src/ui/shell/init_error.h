#pragma once
// The start-up error page's one action: the error and its trace as one text
// on the clipboard, in the form a bug report can quote as it is.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace qv {

// "=== ERROR ===\n<error>\n\n=== STACK TRACE ===\n<trace>", nothing after.
[[nodiscard]] QString initErrorDetailsText(const QString &error, const QString &trace);

class InitErrorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString error MEMBER m_error NOTIFY textsChanged)
    Q_PROPERTY(QString trace MEMBER m_trace NOTIFY textsChanged)
public:
    using QObject::QObject;
    // Puts the details on the system clipboard as plain text.
    Q_INVOKABLE void copyDetails() const;

signals:
    void textsChanged();

private:
    QString m_error;
    QString m_trace;
};

} // namespace qv
