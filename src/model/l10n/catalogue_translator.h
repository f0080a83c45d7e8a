#pragma once
// Answers Qt's id-based translation (qsTrId in QML, qtTrId in C++) from the
// message catalogue in the current language, so QML bindings read the same
// texts as C++ and refresh when the engine retranslates after a switch.
//
//   qsTrId("dashboard")              the plain text
//   qsTrId("minutesAgo", n)          a message of one argument `count`: the
//                                    plural form n selects, n placed
//   qsTrId("nullTip").arg(label)     a message with arguments: its pattern with
//                                    %1, %2... in the catalogue's argument order
//
// A key the catalogue does not know is not answered, so Qt shows the id.

#include <QTranslator>

namespace qv {

class CatalogueTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;
    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }
};

// `pattern` with each %1..%9 replaced by the value at that place, in one pass
// (a value holding "%2" stays as it is); a number beyond the values stays.
QString placePositional(const QString &pattern, const QStringList &values);

} // namespace qv
