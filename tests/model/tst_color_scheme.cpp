// Colour schemes from a seed colour: HCT values, tonal palettes and every
// role of each scheme variant, checked against the design team's reference
// colours (tests/fixtures/theme/m3-reference.json).
#include "model/color_scheme.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include "test_main.h"

using namespace qv;

namespace {

QJsonObject reference()
{
    static const QJsonObject root = [] {
        QFile f(qEnvironmentVariable("QUORVEL_FIXTURES") + "/theme/m3-reference.json");
        if (!f.open(QIODevice::ReadOnly))
            return QJsonObject();
        return QJsonDocument::fromJson(f.readAll()).object();
    }();
    return root;
}

// "#AARRGGBB" -> 0xAARRGGBB
quint32 argbOf(const QString &text)
{
    bool ok = false;
    const quint32 v = text.mid(1).toUInt(&ok, 16);
    return ok && text.size() == 9 ? v : 0;
}

QString textOf(quint32 argb) { return QStringLiteral("#%1").arg(argb, 8, 16, QChar('0')).toUpper(); }

} // namespace

class TestColorScheme : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(!reference().isEmpty()); }

    void hctAndPalette_data()
    {
        QTest::addColumn<QJsonObject>("entry");
        for (const auto v : reference().value("hct").toArray()) {
            const QJsonObject e = v.toObject();
            QTest::newRow(qPrintable(e.value("seed").toString())) << e;
        }
    }
    void hctAndPalette()
    {
        QFETCH(QJsonObject, entry);
        const quint32 seed = argbOf(entry.value("seed").toString());
        const Hct hct = Hct::fromArgb(seed);
        QVERIFY2(std::abs(hct.hue - entry.value("hue").toDouble()) < 1e-3, qPrintable(QString::number(hct.hue)));
        QVERIFY2(std::abs(hct.chroma - entry.value("chroma").toDouble()) < 1e-3,
                 qPrintable(QString::number(hct.chroma)));
        QVERIFY2(std::abs(hct.tone - entry.value("tone").toDouble()) < 1e-3, qPrintable(QString::number(hct.tone)));
        QCOMPARE(textOf(hct.toArgb()), textOf(seed));
        // Solving the seed's own coordinates gives the seed back.
        QCOMPARE(textOf(Hct::from(hct.hue, hct.chroma, hct.tone).toArgb()), textOf(seed));

        const TonalPalette palette = TonalPalette::fromArgb(seed);
        const QJsonObject tones = entry.value("tones").toObject();
        QVERIFY(!tones.isEmpty());
        for (auto it = tones.begin(); it != tones.end(); ++it)
            QCOMPARE(QString("T%1 %2").arg(it.key(), textOf(palette.tone(it.key().toInt()))),
                     QString("T%1 %2").arg(it.key(), it.value().toString()));
    }

    // The published results of the colour utilities' harmonisation.
    void harmonize_data()
    {
        QTest::addColumn<quint32>("design");
        QTest::addColumn<quint32>("source");
        QTest::addColumn<QString>("expected");
        const quint32 red = 0xFFFF0000u, blue = 0xFF0000FFu, green = 0xFF00FF00u, yellow = 0xFFFFFF00u;
        QTest::newRow("red to blue") << red << blue << "#FFFB0057";
        QTest::newRow("red to green") << red << green << "#FFD85600";
        QTest::newRow("blue to red") << blue << red << "#FF5700DC";
        QTest::newRow("blue to yellow") << blue << yellow << "#FF0047A3";
        QTest::newRow("green to blue") << green << blue << "#FF00FC94";
    }
    void harmonize()
    {
        QFETCH(quint32, design);
        QFETCH(quint32, source);
        QFETCH(QString, expected);
        QCOMPARE(textOf(qv::harmonize(design, source)), expected);
    }

    void scheme_data()
    {
        QTest::addColumn<QJsonObject>("entry");
        for (const auto v : reference().value("schemes").toArray()) {
            const QJsonObject e = v.toObject();
            const QString name = QString("%1 %2 %3").arg(e.value("seed").toString(), e.value("variant").toString(),
                                                         e.value("brightness").toString());
            QTest::newRow(qPrintable(name)) << e;
        }
    }
    void scheme()
    {
        QFETCH(QJsonObject, entry);
        QCOMPARE(entry.value("contrast").toDouble(), 0.0);
        const auto variant = tryEnumFromName<SchemeVariant>(entry.value("variant").toString());
        const auto brightness = tryEnumFromName<Brightness>(entry.value("brightness").toString());
        QVERIFY(variant && brightness);
        const ColorScheme scheme =
            generateColorScheme(argbOf(entry.value("seed").toString()), *brightness, *variant);

        const QJsonObject expected = entry.value("roles").toObject();
        const auto roles = scheme.roles();
        QStringList names;
        for (const auto &[name, argb] : roles) {
            names << name;
            QCOMPARE(name + " " + textOf(argb), name + " " + expected.value(name).toString());
        }
        QCOMPARE(names.size(), expected.size());
    }

    void rolesFollowTheReferenceKeyOrder()
    {
        // QJsonObject sorts its keys, so the order is read from the raw text.
        QFile f(qEnvironmentVariable("QUORVEL_FIXTURES") + "/theme/m3-reference.json");
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        const qsizetype rolesAt = text.indexOf("\"roles\"");
        QVERIFY(rolesAt > 0);
        qsizetype last = rolesAt;
        for (const auto &[name, argb] : ColorScheme{}.roles()) {
            const qsizetype at = text.indexOf("\"" + name.toUtf8() + "\"", rolesAt);
            QVERIFY2(at > last, qPrintable(name));
            last = at;
        }
    }
};

QV_TEST_GUILESS_MAIN(TestColorScheme)
#include "tst_color_scheme.moc"
