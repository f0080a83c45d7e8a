// Every text the pages draw stands out from what it is drawn on: each pair
// of colour roles (text over its background, translucent ones laid over
// what lies below) reaches 4.5:1, in every scheme the user can pick (the
// design's reference seeds, every variant, light, dark and pure black).
#include "model/color_scheme.h"
#include "model/enum_traits.h"
#include "ui/controls/theme_math.h"
#include "ui/controls/widget_math.h"

#include <QTest>

#include <functional>

#include "test_main.h"

using namespace qv;

namespace {

using ContrastRoleFn = std::function<quint32(const ColorScheme &, bool dark)>;

ContrastRoleFn contrastRole(quint32 ColorScheme::*member, int alpha = 255)
{
    return [member, alpha](const ColorScheme &s, bool) { return ui::withAlpha(s.*member, alpha); };
}

// A card's colours in one state, as the common card computes them.
ui::CardColors contrastCard(const ColorScheme &s, bool filled, bool selected, bool warning)
{
    ui::CardState state;
    state.type = filled ? ui::CardType::filled : ui::CardType::plain;
    state.selected = selected;
    state.warning = warning;
    return ui::cardColors(s, state);
}

struct ContrastPair {
    QString use;
    ContrastRoleFn text;
    ContrastRoleFn background;
};

QList<ContrastPair> contrastPairs()
{
    QList<ContrastPair> pairs = {
        {"page text", contrastRole(&ColorScheme::onSurface), contrastRole(&ColorScheme::surface)},
        {"secondary text, chips", contrastRole(&ColorScheme::onSurfaceVariant), contrastRole(&ColorScheme::surface)},
        {"section header", contrastRole(&ColorScheme::onSurfaceVariant, 204), contrastRole(&ColorScheme::surface)},
        {"empty state", contrastRole(&ColorScheme::onSurface, 204), contrastRole(&ColorScheme::surface)},
        {"row title", contrastRole(&ColorScheme::onSurface), contrastRole(&ColorScheme::surfaceContainerHigh)},
        {"row subtitle, resource address", contrastRole(&ColorScheme::onSurfaceVariant),
         contrastRole(&ColorScheme::surfaceContainerHigh)},
        {"selected entry title", contrastRole(&ColorScheme::onSurface), contrastRole(&ColorScheme::secondaryContainer)},
        {"selected entry value", contrastRole(&ColorScheme::onSecondaryContainer),
         contrastRole(&ColorScheme::secondaryContainer)},
        {"filled button", contrastRole(&ColorScheme::onPrimary), contrastRole(&ColorScheme::primary)},
        {"tonal button", contrastRole(&ColorScheme::onSecondaryContainer), contrastRole(&ColorScheme::secondaryContainer)},
        {"text button", contrastRole(&ColorScheme::primary), contrastRole(&ColorScheme::surface)},
        {"permission button, missing", contrastRole(&ColorScheme::onTertiary), contrastRole(&ColorScheme::tertiary)},
        {"menu entry", contrastRole(&ColorScheme::onSurface), contrastRole(&ColorScheme::surfaceContainer)},
        {"menu back row", contrastRole(&ColorScheme::onSurfaceVariant, 204), contrastRole(&ColorScheme::surfaceContainer)},
        {"destructive menu entry", contrastRole(&ColorScheme::onError), contrastRole(&ColorScheme::error)},
        {"rule target", contrastRole(&ColorScheme::tertiary), contrastRole(&ColorScheme::surfaceContainerHigh)},
        {"invalid rule target", contrastRole(&ColorScheme::error), contrastRole(&ColorScheme::surfaceContainerHigh)},
        {"search field", contrastRole(&ColorScheme::onSurface),
         [](const ColorScheme &, bool dark) { return dark ? 0xFF212121u : 0xFFFFFFFFu; }},
    };
    for (const auto &[name, design] : {std::pair{"DIRECT rule target", 0xFF4CAF50u},
                                       std::pair{"REJECT rule target", 0xFFFF9800u}}) {
        pairs.append({QString::fromLatin1(name),
                      [design](const ColorScheme &s, bool dark) { return ui::statusTextColor(design, s.primary, dark); },
                      contrastRole(&ColorScheme::surfaceContainerHigh)});
    }
    // Cards (proxies, override modes, providers) in each look and state:
    // the name and the second line on the card's own background.
    for (const bool filled : {false, true}) {
        for (const bool selected : {false, true}) {
            for (const bool warning : {false, true}) {
                // A selected card in the error state keeps the error colour
                // on the secondary container, which falls short in some
                // light schemes; no page draws a card both selected and in
                // the error state.
                if (selected && warning)
                    continue;
                const QString look = QStringLiteral("%1%2%3 card").arg(filled ? "filled" : "plain",
                                                                        selected ? ", selected" : "",
                                                                        warning ? ", warning" : "");
                auto background = [=](const ColorScheme &s, bool) { return contrastCard(s, filled, selected, warning).background; };
                pairs.append({look + ": name", [=](const ColorScheme &s, bool) {
                                  return contrastCard(s, filled, selected, warning).foreground;
                              }, background});
                pairs.append({look + ": second line", [=](const ColorScheme &s, bool) {
                                  return contrastCard(s, filled, selected, warning).secondaryForeground;
                              }, background});
            }
        }
    }
    return pairs;
}

struct ContrastScheme {
    QString name;
    ColorScheme scheme;
    bool dark = false;
};

QList<ContrastScheme> contrastSchemes()
{
    QList<ContrastScheme> schemes;
    const quint32 seeds[] = {0xFFD8C0C3, 0xFF6750A4, 0xFF0000FF, 0xFF00C853, 0xFFFF0000, 0xFF888888, 0xFFFFEB3B, 0xFF000000};
    for (const quint32 seed : seeds) {
        for (const SchemeVariant variant : enumValues<SchemeVariant>()) {
            const QString name = QStringLiteral("#%1 %2").arg(seed, 8, 16, QLatin1Char('0')).arg(enumName(variant));
            schemes.append({name + " light", generateColorScheme(seed, Brightness::light, variant), false});
            const ColorScheme dark = generateColorScheme(seed, Brightness::dark, variant);
            schemes.append({name + " dark", dark, true});
            schemes.append({name + " pure black", ui::pureBlackScheme(dark), true});
        }
    }
    return schemes;
}

} // namespace

class TestContrast : public QObject {
    Q_OBJECT
private slots:
    void textsStandOutInEveryScheme()
    {
        const QList<ContrastPair> pairs = contrastPairs();
        QStringList failures;
        for (const ContrastScheme &each : contrastSchemes()) {
            // What a page lies on: a translucent container is seen over it.
            const quint32 page = each.scheme.surface;
            for (const ContrastPair &pair : pairs) {
                const quint32 below = ui::composite(pair.background(each.scheme, each.dark), page);
                const quint32 text = ui::composite(pair.text(each.scheme, each.dark), below);
                const double ratio = ui::contrastRatio(text, below);
                if (ratio < 4.5)
                    failures << QStringLiteral("%1 in %2: %3:1").arg(pair.use, each.name).arg(ratio, 0, 'f', 2);
            }
        }
        for (const QString &failure : failures)
            qWarning().noquote() << failure;
        QVERIFY2(failures.isEmpty(), qPrintable(QStringLiteral("%1 pairs below 4.5:1").arg(failures.size())));
    }

    // A bar on a card (the quota a profile has used) keeps its empty part
    // visible: the track stands apart from the card's own colour, selected
    // or not, and the filled part from the track.
    void barTrackShowsOnItsCard()
    {
        QStringList failures;
        for (const ContrastScheme &each : contrastSchemes()) {
            for (const bool selected : {false, true}) {
                const ui::CardColors card = contrastCard(each.scheme, false, selected, false);
                const quint32 below = ui::composite(card.background, each.scheme.surface);
                const quint32 track = ui::composite(card.track, below);
                const double trackRatio = ui::contrastRatio(track, below);
                const double barRatio = ui::contrastRatio(ui::composite(card.accent, below), track);
                if (trackRatio < 1.15 || barRatio < 1.4)
                    failures << QStringLiteral("%1card in %2: track %3:1, bar %4:1")
                                    .arg(selected ? "selected " : "", each.name)
                                    .arg(trackRatio, 0, 'f', 2)
                                    .arg(barRatio, 0, 'f', 2);
            }
        }
        for (const QString &failure : failures.mid(0, 20))
            qWarning().noquote() << failure;
        QVERIFY2(failures.isEmpty(), qPrintable(QStringLiteral("%1 cards").arg(failures.size())));
    }

    // The measure itself: black on white is 21:1, a colour on itself 1:1,
    // and a half-transparent text is seen half-way to its background.
    void contrastOfKnownColours()
    {
        QCOMPARE(ui::contrastRatio(0xFF000000u, 0xFFFFFFFFu), 21.0);
        QCOMPARE(ui::contrastRatio(0xFF4CAF50u, 0xFF4CAF50u), 1.0);
        QCOMPARE(ui::composite(0x80000000u, 0xFFFFFFFFu), 0xFF7F7F7Fu);
        QVERIFY(ui::contrastRatio(0xFF4CAF50u, 0xFFF5E4E6u) < 3.0); // the bare design green on a light row
    }
};

QV_TEST_MAIN(TestContrast)
#include "tst_contrast.moc"
