/*
 * Joins an error and its trace under fixed headings and puts that text on the clipboard, doing
 * nothing where there is no clipboard.
 */
#include "ui/shell/init_error.h"

#include <QClipboard>
#include <QGuiApplication>

namespace qv {

QString initErrorDetailsText(const QString &error, const QString &trace)
{
    return QStringLiteral("=== ERROR ===\n") + error + QStringLiteral("\n\n=== STACK TRACE ===\n") + trace;
}

void InitErrorModel::copyDetails() const
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(initErrorDetailsText(m_error, m_trace));
}

} // namespace qv
