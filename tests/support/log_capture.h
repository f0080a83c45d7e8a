#pragma once
// Collects the application logger's lines during a test, as
// "<level> <message>" without the "[APP] " prefix.

#include "model/utils.h"

#include <QStringList>

#include <algorithm>

namespace qv::test {

struct LogCapture {
    QStringList lines;
    LogCapture()
    {
        AppLogger::instance().setSink([this](const Log &l) {
            lines << enumName(l.logLevel) + u' ' + QString(l.payload).remove(QStringLiteral("[APP] "));
        });
    }
    ~LogCapture() { AppLogger::instance().setSink({}); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    [[nodiscard]] bool has(const QString &text) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.contains(text); });
    }
};

} // namespace qv::test
