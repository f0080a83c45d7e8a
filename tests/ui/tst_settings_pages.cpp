// The settings pages over a real state container: theme edits reach the
// `Theme` the window draws with, the colour list's delete and add rules,
// the five-tap developer unlock on a hand-moved clock, the developer page's
// test log lines, the geodata dialogs' checks, and each page loading
// without a QML warning.
#include "app/state/app_state_providers.h"
#include "model/timer_source.h"
#include "qml_harness.h"
#include "test_main.h"
#include "ui/controls/theme_model.h"
#include "ui/pages/settings/about_view_model.h"
#include "ui/pages/settings/settings_logic.h"
#include "ui/pages/settings/theme_view_model.h"

#include <QRegularExpression>

using namespace qv;
using namespace std::chrono_literals;

namespace {

// Confirms every question and keeps the offered choice list's `choice`.
class AnsweringDialogs : public DialogPresenter {
public:
    QStringList dialogs;
    std::optional<bool> answer = true;
    std::optional<QString> choice;
    void showTipMessage(const QString &) override {}
    QCoro::Task<std::optional<bool>> showMessageDialog(QString title, QString message, bool) override
    {
        dialogs << title + u'|' + message;
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> showOptionsDialog(QStringList, QString current) override
    {
        co_return choice ? choice : std::optional<QString>(current);
    }
};

constexpr qint64 kBrown = 0xFF795548;
constexpr qint64 kBlue = 0xFF03A9F4;

} // namespace

class TestSettingsPages : public QObject {
    Q_OBJECT

    std::unique_ptr<test::UiHarness> h;
    std::shared_ptr<AnsweringDialogs> dialogs;
    QStringList notices;

    ThemeProps theme() const { return h->container.read(state::themeSettingProvider); }
    ThemeModel *themeModel() const
    {
        return h->engine.singletonInstance<ThemeModel *>(qmlTypeId("Quorvel.Controls", 1, 0, "Theme"));
    }

private slots:
    void init()
    {
        h = std::make_unique<test::UiHarness>();
        dialogs = std::make_shared<AnsweringDialogs>();
        h->global.setDialogs(dialogs);
        notices.clear();
        h->context.setMessageSink(this, [this](const QString &text) { notices << text; });
    }
    void cleanup() { h.reset(); }

    void deletingAColourPicksTheNextSeed_data()
    {
        QTest::addColumn<std::vector<qint64>>("colors");
        QTest::addColumn<std::optional<qint64>>("chosen");
        QTest::addColumn<qint64>("removed");
        QTest::addColumn<std::vector<qint64>>("colorsAfter");
        QTest::addColumn<std::optional<qint64>>("chosenAfter");
        const std::optional<qint64> none;
        const std::optional<qint64> def = kDefaultPrimaryColor;
        QTest::newRow("chosen, default left") << std::vector<qint64>{kBrown, kDefaultPrimaryColor} << std::optional<qint64>(kBrown)
                                              << kBrown << std::vector<qint64>{kDefaultPrimaryColor} << def;
        QTest::newRow("chosen, default gone") << std::vector<qint64>{kBrown, kBlue} << std::optional<qint64>(kBrown) << kBrown
                                              << std::vector<qint64>{kBlue} << none;
        QTest::newRow("the default itself") << std::vector<qint64>{kBrown, kDefaultPrimaryColor} << def
                                            << kDefaultPrimaryColor << std::vector<qint64>{kBrown} << none;
        QTest::newRow("another colour") << std::vector<qint64>{kBrown, kBlue} << std::optional<qint64>(kBlue) << kBrown
                                        << std::vector<qint64>{kBlue} << std::optional<qint64>(kBlue);
        QTest::newRow("first occurrence only") << std::vector<qint64>{kBrown, kBlue, kBrown} << none << kBrown
                                               << std::vector<qint64>{kBlue, kBrown} << none;
    }
    void deletingAColourPicksTheNextSeed()
    {
        QFETCH(std::vector<qint64>, colors);
        QFETCH(std::optional<qint64>, chosen);
        QFETCH(qint64, removed);
        QFETCH(std::vector<qint64>, colorsAfter);
        QFETCH(std::optional<qint64>, chosenAfter);
        ThemeProps t;
        t.primaryColors = colors;
        t.primaryColor = chosen;
        const ThemeProps after = settings::deleteThemeColor(t, removed);
        QCOMPARE(after.primaryColors, colorsAfter);
        QCOMPARE(after.primaryColor, chosenAfter);
    }

    void scaleShowsAsWholePercent()
    {
        QCOMPARE(settings::scalePercentText(1.05), QStringLiteral("105%"));
        QCOMPARE(settings::scalePercentText(1.4), QStringLiteral("140%"));
        QCOMPARE(settings::scalePercentText(0.8), QStringLiteral("80%"));
    }

    void themeEditsReachTheWindowsTheme()
    {
        ThemeViewModel vm;
        vm.attach(&h->context);
        ThemeModel *model = themeModel();
        QVERIFY(model);

        vm.setThemeMode(QStringLiteral("light"));
        QCOMPARE(theme().themeMode, ThemeMode::light);
        QTRY_VERIFY(!model->dark());
        vm.setThemeMode(QStringLiteral("dark"));
        QTRY_VERIFY(model->dark());

        const QColor before = model->primary();
        vm.selectColor(QColor::fromRgba(QRgb(quint32(kBlue))));
        QCOMPARE(theme().primaryColor, std::optional<qint64>(kBlue));
        QTRY_VERIFY(model->primary() != before);
        vm.selectColor(QVariant());
        QCOMPARE(theme().primaryColor, std::nullopt);

        // Text scaling: the slider moves nothing while scaling is off.
        vm.setTextScale(1.2);
        QCOMPARE(theme().textScale.scale, 1.0);
        vm.setTextScaleEnabled(true);
        vm.setTextScale(1.2);
        QCOMPARE(theme().textScale.scale, 1.2);
        QCOMPARE(vm.textScaleText(), QStringLiteral("120%"));
        QTRY_COMPARE(model->textScale(), 1.2);

        vm.setPureBlack(true);
        QVERIFY(theme().pureBlack);
    }

    void resetAppearsOnlyAwayFromTheDefaults()
    {
        ThemeViewModel vm;
        vm.attach(&h->context);
        QVERIFY(!vm.showReset());
        dialogs->choice = vm.variantText(QStringLiteral("vibrant"));
        vm.chooseSchemeVariant();
        QTRY_COMPARE(theme().schemeVariant, SchemeVariant::vibrant);
        QVERIFY(vm.showReset());
        vm.setThemeMode(QStringLiteral("light"));
        vm.resetColors();
        QTRY_VERIFY(!vm.showReset());
        QCOMPARE(theme().themeMode, ThemeMode::light); // kept by the reset
        QCOMPARE(dialogs->dialogs.size(), 1);
    }

    void addingAndDeletingSwatches()
    {
        ThemeViewModel vm;
        vm.attach(&h->context);
        const qsizetype count = theme().primaryColors.size();
        vm.addColor(QColor::fromRgba(QRgb(quint32(kBlue)))); // already offered
        QCOMPARE(theme().primaryColors.size(), size_t(count));
        QCOMPARE(notices.size(), 1);
        QVERIFY(notices.first().contains(Messages::text(QStringLiteral("colorSchemes"))));
        vm.addColor(QColor(Qt::red));
        QCOMPARE(theme().primaryColors.back(), qint64(0xFFFF0000));

        // A long press marks; a refused question only clears the mark.
        vm.markColor(QColor(Qt::red));
        QVERIFY(vm.deleteMode());
        dialogs->answer = false;
        vm.deleteMarked();
        QTRY_VERIFY(!vm.deleteMode());
        QCOMPARE(theme().primaryColors.back(), qint64(0xFFFF0000));
        dialogs->answer = true;
        vm.markColor(QColor(Qt::red));
        vm.deleteMarked();
        QTRY_VERIFY(!vm.deleteMode());
        QCOMPARE(theme().primaryColors.size(), size_t(count));
        // The "no colour" swatch cannot be marked.
        vm.markColor(QVariant());
        QVERIFY(!vm.deleteMode());
    }

    void fiveQuickTapsSwitchDeveloperModeOn()
    {
        ManualTimerSource clock;
        ScopedTimerSource installed(clock);
        AboutViewModel vm;
        vm.attach(&h->context);
        const auto developer = [this] { return h->container.read(state::appSettingProvider).developerMode; };

        for (int i = 0; i < 4; ++i) {
            vm.tapHeader();
            clock.advance(900ms);
        }
        clock.advance(200ms); // more than a second since the fourth tap
        vm.tapHeader();
        QVERIFY(!developer());
        QVERIFY(notices.isEmpty());

        for (int i = 0; i < 4; ++i) {
            vm.tapHeader();
            clock.advance(999ms);
        }
        QVERIFY(developer());
        QCOMPARE(notices, QStringList{Messages::text(QStringLiteral("developerModeEnableTip"))});

        // A sixth tap starts a new count; five more say it again.
        for (int i = 0; i < 5; ++i)
            vm.tapHeader();
        QCOMPARE(notices.size(), 2);
        QVERIFY(developer());
    }

    void developerPageSwitchesOffAndFillsTheLog()
    {
        h->container.updateIfChanged(state::appSettingProvider, [](AppSettingProps a) {
            a.developerMode = true;
            return a;
        });
        DeveloperViewModel vm;
        vm.attach(&h->context);
        QVERIFY(vm.developerMode());
        vm.setDeveloperMode(false);
        QVERIFY(!h->container.read(state::appSettingProvider).developerMode);
        QVERIFY(!vm.developerMode());

        const qsizetype before = h->container.read(state::logsProvider)->size();
        vm.logsTest();
        const auto &logs = *h->container.read(state::logsProvider);
        QCOMPARE(logs.size() - before, qsizetype(1000));
        static const QRegularExpression line(QStringLiteral("^\\[(\\d+)\\][a-zA-Z0-9\\x{4E00}-\\x{9FA5}]{20,200}$"));
        const auto last = logs.at(logs.size() - 1);
        const auto match = line.match(last.payload);
        QVERIFY2(match.hasMatch(), qPrintable(last.payload));
        QCOMPARE(match.captured(1), QStringLiteral("999"));
        QCOMPARE(last.dateTime.size(), 19);
    }

    void geodataDialogChecks_data()
    {
        QTest::addColumn<QString>("interval");
        QTest::addColumn<QString>("intervalKey");
        QTest::newRow("empty") << QString() << QStringLiteral("emptyTip");
        QTest::newRow("letters") << QStringLiteral("abc") << QStringLiteral("numberTip");
        QTest::newRow("fraction") << QStringLiteral("1.5") << QStringLiteral("numberTip");
        QTest::newRow("zero") << QStringLiteral("0") << QStringLiteral("geoAutoUpdateIntervalTip");
        QTest::newRow("negative") << QStringLiteral("-3") << QStringLiteral("geoAutoUpdateIntervalTip");
        QTest::newRow("accepted") << QStringLiteral("24") << QString();
    }
    void geodataDialogChecks()
    {
        QFETCH(QString, interval);
        QFETCH(QString, intervalKey);
        const QString label = QStringLiteral("Auto Update Interval");
        const QString error = settings::intervalError(interval, label);
        if (intervalKey.isEmpty())
            QVERIFY(error.isEmpty());
        else if (intervalKey == u"geoAutoUpdateIntervalTip")
            QCOMPARE(error, Messages::text(intervalKey));
        else
            QCOMPARE(error, Messages::format(intervalKey, {label}));
    }

    void geodataUrlsAndAnswers()
    {
        QVERIFY(settings::geoUrlError(QString()).size() > 0);
        QVERIFY(settings::geoUrlError(QStringLiteral("file:///etc/passwd")).size() > 0);
        QVERIFY(settings::geoUrlError(QStringLiteral("https://")).size() > 0);
        QVERIFY(settings::geoUrlError(QStringLiteral("ftp://example.org/geo.dat")).isEmpty());
        QVERIFY(settings::defaultGeoUrl(GeoResource::ASN).endsWith(QStringLiteral("/releases/download/latest/GeoLite2-ASN.mmdb")));
        // The core's non-empty answer is the failure the user sees.
        QVERIFY(settings::geoUpdateOutcome(QString()).isSuccess());
        const Result<void> failed = settings::geoUpdateOutcome(QStringLiteral("download failed: 404"));
        QVERIFY(!failed.isSuccess());
        QCOMPARE(failed.message, QStringLiteral("download failed: 404"));
    }

    void pagesLoadWithoutWarnings_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("theme") << QStringLiteral("ThemeView");
        QTest::newRow("about") << QStringLiteral("AboutView");
        QTest::newRow("developer") << QStringLiteral("DeveloperView");
        QTest::newRow("palette") << QStringLiteral("PaletteDialog");
    }
    void pagesLoadWithoutWarnings()
    {
        QFETCH(QString, file);
        h->window.show();
        QQuickItem *item = h->load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Settings/%1.qml").arg(file)));
        if (item) {
            item->setSize(QSizeF(h->window.width(), h->window.height()));
        } else {
            // The palette is a popup, not an item.
            QQmlComponent component(&h->engine, QUrl(QStringLiteral("qrc:/Quorvel/Pages/Settings/%1.qml").arg(file)));
            std::unique_ptr<QObject> object(component.create());
            QVERIFY2(object, qPrintable(component.errorString()));
        }
        QCoreApplication::processEvents();
        QVERIFY2(h->warnings.isEmpty(), qPrintable(h->warningText()));
    }
};

QV_TEST_MAIN(TestSettingsPages)
#include "tst_settings_pages.moc"
