// What the theme adds for the layouts: the top inset rule, the line heights
// of the text styles (computed once per theme) and the action-button shape.

#include "app/startup/global_state.h"
#include "app/state/settings_providers.h"
#include "test_main.h"
#include "ui/controls/context.h"
#include "ui/controls/theme_math.h"
#include "ui/controls/theme_model.h"

#include <QtTest>

using namespace qv;

class TstThemeHost : public QObject {
    Q_OBJECT
private slots:
    void lineHeightsFollowTheScaleAndAreComputedOnce()
    {
        GlobalState global;
        Config config;
        config.themeProps.textScale = TextScale{true, 2.0}; // clamped to 1.4
        global.initApp(12, config);
        UiContext context(global.container(), global);
        ThemeModel theme(&context);
        QCOMPARE(theme.bodyMediumHeight(), 20 * 1.4);
        QCOMPARE(theme.labelSmallHeight(), 16 * 1.4);
        const int measured = theme.textStyleMeasurements();
        QCOMPARE(theme.bodyMediumHeight(), 20 * 1.4);
        QCOMPARE(theme.textStyleMeasurements(), measured);
        // A new text scale empties the cache.
        ThemeProps props = global.container().read(state::themeSettingProvider);
        props.textScale = TextScale{true, 0.5};
        global.container().set(state::themeSettingProvider, props);
        QCOMPARE(theme.bodyMediumHeight(), 20 * 0.8);
        QCOMPARE(theme.textStyleMeasurements(), measured + 1);
        QCOMPARE(theme.fabRadius(), 16.0);
    }
};

QV_TEST_GUILESS_MAIN(TstThemeHost)
#include "tst_theme_host.moc"
