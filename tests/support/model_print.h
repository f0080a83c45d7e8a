#pragma once
// Readable failure messages for QCOMPARE on JSON values, records and
// enumerations of the data model.

#include "model/record.h"

#include <QTest>

namespace nlohmann {
inline char *toString(const ordered_json &j) { return qstrdup(j.dump().c_str()); }
} // namespace nlohmann

namespace qv {
// A JSON value from literal text, for fixtures written inline.
inline Json js(const char *text) { return Json::parse(text); }

template <Record R>
char *toString(const R &r)
{
    return qstrdup(toText(r).toUtf8().constData());
}
} // namespace qv

// QCOMPARE cannot take JSON values (their conversions make its overloads
// ambiguous); this compares them and prints both on failure.
#define QCOMPARE_JSON(actual, expected)                                                            \
    do {                                                                                           \
        const ::qv::Json qv_actual_ = (actual);                                                    \
        const ::qv::Json qv_expected_ = (expected);                                                \
        QVERIFY2(qv_actual_ == qv_expected_,                                                       \
                 ("actual " + qv_actual_.dump() + ", expected " + qv_expected_.dump()).c_str());   \
    } while (0)
