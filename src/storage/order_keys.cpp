/*
 * Computes base-62 text keys that sort as plain strings, so an item can be placed between two
 * others without rewriting either. orderKeyBetween validates the given ends, splits them into
 * integer part and fraction, and prefers a whole integer, which keeps keys short. Only when no
 * whole integer fits does it extend the fraction through orderKeyMidpoint. Nothing here holds
 * state; a bad head, a wrong length or ends in the wrong order raise OrderKeyError.
 */
#include "storage/order_keys.h"

namespace qv {

namespace {

int digitValue(QChar c)
{
    return int(kOrderDigits.indexOf(c));
}

QString printable(const std::optional<QString> &v)
{
    return v ? *v : QStringLiteral("null");
}

[[noreturn]] void failInvalidKey(const QString &key)
{
    throw OrderKeyError(QStringLiteral("Invalid order key: ") + key);
}

[[noreturn]] void failNotGreater(const QString &a, const std::optional<QString> &b)
{
    throw OrderKeyError(QStringLiteral("Second order key must be greater than the first: ") + a + QStringLiteral(", ") +
                        printable(b));
}

} // namespace

int orderIntegerLength(QChar head)
{
    // The length includes the head itself: "a" gives 2 and "z" 27, while "Z" gives 2 and "A" 27.
    // Parts grow longer away from the middle on both sides, which keeps string order equal to
    // numeric order.
    const char16_t c = head.unicode();
    if (c >= u'a' && c <= u'z')
        return int(c - u'a') + 2;
    if (c >= u'A' && c <= u'Z')
        return int(u'Z' - c) + 2;
    throw OrderKeyError(QStringLiteral("Invalid order key head: ") + head);
}

QString orderIntegerPart(const QString &key)
{
    if (key.isEmpty())
        failInvalidKey(key);
    const int n = orderIntegerLength(key.front());
    if (n > key.size())
        failInvalidKey(key);
    return key.left(n);
}

void validateOrderKey(const QString &key)
{
    // The smallest integer is barred as a complete key because no key could be placed before it;
    // followed by a fraction it is accepted.
    if (key == kSmallestOrderInteger)
        failInvalidKey(key);
    const QString integer = orderIntegerPart(key);
    const QString fraction = key.mid(integer.size());
    if (!fraction.isEmpty() && fraction.endsWith(u'0'))
        failInvalidKey(key);
}

void validateOrderInteger(const QString &integer)
{
    if (integer.isEmpty() || integer.size() != orderIntegerLength(integer.front()))
        throw OrderKeyError(QStringLiteral("Invalid integer part of order key: ") + integer);
}

// Adds one from the last digit leftwards: "a9" becomes "aA". When every digit overflows, the head
// moves on and the length follows it: "az" becomes "b00", "Yzz" becomes "Z0", and "Zz" crosses
// over to "a0".
std::optional<QString> incrementOrderInteger(const QString &integer)
{
    validateOrderInteger(integer);
    const QChar head = integer.front();
    QString digits = integer.mid(1);
    bool carry = true;
    for (qsizetype i = digits.size() - 1; carry && i >= 0; --i) {
        const int d = digitValue(digits[i]) + 1;
        if (d == 62) {
            digits[i] = u'0';
        } else {
            digits[i] = kOrderDigits[d];
            carry = false;
        }
    }
    if (!carry)
        return head + digits;
    if (head == u'Z')
        return QStringLiteral("a0");
    if (head == u'z')
        return std::nullopt;
    const QChar next(char16_t(head.unicode() + 1));
    if (next > u'a')
        digits += u'0';
    else
        digits.chop(1);
    return next + digits;
}

// Mirrors the increment with a borrow: "b00" becomes "az" and "Z0" becomes "Yzz".
std::optional<QString> decrementOrderInteger(const QString &integer)
{
    validateOrderInteger(integer);
    const QChar head = integer.front();
    QString digits = integer.mid(1);
    bool borrow = true;
    for (qsizetype i = digits.size() - 1; borrow && i >= 0; --i) {
        const int d = digitValue(digits[i]) - 1;
        if (d == -1) {
            digits[i] = u'z';
        } else {
            digits[i] = kOrderDigits[d];
            borrow = false;
        }
    }
    if (!borrow)
        return head + digits;
    if (head == u'a')
        return QStringLiteral("Zz");
    if (head == u'A')
        return std::nullopt;
    const QChar prev(char16_t(head.unicode() - 1));
    if (prev < u'Z')
        digits += u'z';
    else
        digits.chop(1);
    return prev + digits;
}

QString orderKeyMidpoint(const QString &a, const std::optional<QString> &b)
{
    if (b && a >= *b)
        failNotGreater(a, b);
    if (a.endsWith(u'0') || (b && b->endsWith(u'0')))
        throw OrderKeyError(QStringLiteral("Trailing zeros are not allowed: ") + a + QStringLiteral(", ") + printable(b));
    // Shared leading digits are copied and the rest solved recursively, a missing digit of `a`
    // counting as 0: "" and "01" give "0" plus the midpoint of "" and "1", so "00V". The ban on
    // trailing zeros guarantees that `b` has digits left after the prefix.
    if (b) {
        qsizetype n = 0;
        while (n < b->size() && (n < a.size() ? a[n] : QChar(u'0')) == (*b)[n])
            ++n;
        if (n > 0)
            return b->left(n) + orderKeyMidpoint(n < a.size() ? a.mid(n) : QString(), b->mid(n));
    }
    const int digitA = a.isEmpty() ? 0 : digitValue(a.front());
    const int digitB = (b && !b->isEmpty()) ? digitValue(b->front()) : 62;
    if (digitB - digitA > 1)
        return QString(kOrderDigits[(digitA + digitB + 1) / 2]);
    // The first digits are adjacent here, and the first digit of a longer `b` already sorts
    // between the two: "1" and "25" give "2".
    if (b && b->size() > 1)
        return b->left(1);
    // Otherwise the digit of `a` stays and the rest only has to sort after the remainder of `a`:
    // "1" and "2" give "1V".
    return kOrderDigits[digitA] + orderKeyMidpoint(a.isEmpty() ? QString() : a.mid(1), std::nullopt);
}

QString orderKeyBetween(const std::optional<QString> &a, const std::optional<QString> &b)
{
    if (a)
        validateOrderKey(*a);
    if (b)
        validateOrderKey(*b);
    if (a && b && *a >= *b)
        failNotGreater(*a, b);
    if (!a && !b)
        return QStringLiteral("a0");
    if (!a) {
        const QString ib = orderIntegerPart(*b);
        const QString fb = b->mid(ib.size());
        if (ib == kSmallestOrderInteger)
            return ib + orderKeyMidpoint(QString(), fb);
        // A fraction on `b` leaves room for its bare integer: before "a1V" comes "a1".
        if (ib < *b)
            return ib;
        const auto d = decrementOrderInteger(ib);
        if (!d)
            throw OrderKeyError(QStringLiteral("Invalid order key: ") + *b);
        return *d;
    }
    const QString ia = orderIntegerPart(*a);
    const QString fa = a->mid(ia.size());
    if (!b) {
        if (const auto i = incrementOrderInteger(ia))
            return *i;
        return ia + orderKeyMidpoint(fa, std::nullopt);
    }
    const QString ib = orderIntegerPart(*b);
    const QString fb = b->mid(ib.size());
    if (ia == ib)
        return ia + orderKeyMidpoint(fa, fb);
    // "a0" and "a2" give "a1"; for "a0" and "a1" the next integer is not below `b`, so the result
    // is "a0V".
    const auto i = incrementOrderInteger(ia);
    if (i && *i < *b)
        return *i;
    return ia + orderKeyMidpoint(fa, std::nullopt);
}

QStringList orderKeysFor(int n)
{
    QStringList keys;
    if (n <= 0)
        return keys;
    keys.reserve(n);
    keys.append(QStringLiteral("a0"));
    for (int i = 1; i < n; ++i)
        keys.append(orderKeyBetween(keys.back(), std::nullopt));
    return keys;
}

} // namespace qv
