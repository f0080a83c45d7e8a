#pragma once
// Fractional order keys: base-62 texts whose plain string order is the list
// order, so an item can be placed between two neighbours by writing only
// that item. Rule links and proxy groups carry them in their "order" column.
//
// A key is an integer part (a head letter fixing its length, then digits)
// followed by a fraction that never ends in "0". Keys compare as plain
// strings, which is also SQLite's default text order.

#include "model/util_error.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace qv {

// Every failure of these functions; `message()` is the fixed text followed
// by the offending values.
class OrderKeyError : public AppError {
public:
    explicit OrderKeyError(QString message) : AppError(QStringLiteral("order_key_error"), std::move(message)) {}
};

inline const QString kOrderDigits = QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
inline const QString kSmallestOrderInteger = QStringLiteral("A") + QString(26, u'0');

int orderIntegerLength(QChar head);
QString orderIntegerPart(const QString &key);
void validateOrderKey(const QString &key);
void validateOrderInteger(const QString &integer);
// None past the largest integer (and, for decrement, the smallest).
std::optional<QString> incrementOrderInteger(const QString &integer);
std::optional<QString> decrementOrderInteger(const QString &integer);
// Midpoint of two fractions; `b` absent stands for "after everything".
QString orderKeyMidpoint(const QString &a, const std::optional<QString> &b);

// A key strictly between `a` and `b`; an absent end is open.
QString orderKeyBetween(const std::optional<QString> &a, const std::optional<QString> &b);
// n ascending keys starting at "a0".
QStringList orderKeysFor(int n);

} // namespace qv
