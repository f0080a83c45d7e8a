// The settings pages over a real state container: theme edits reach the
// `Theme` the window draws with, the colour list's delete and add rules,
// the five-tap developer unlock on a hand-moved clock, the developer page's
// test log lines, the geodata dialogs' checks, and each page loading
// without a QML warning.
#include "app/state/app_state_providers.h"
#include "app/state/settings_providers.h"
#include "model/l10n/msg.h"
#include "model/messages.h"
#include "model/timer_source.h"
#include "model/util_error.h"
#include "log_capture.h"
#include "qml_harness.h"
#include "scoped_language.h"
#include "test_main.h"
#include "ui/controls/language_switch.h"
#include "ui/controls/pop_guard.h"
#include "ui/controls/theme_model.h"
#include "coro_test.h"
#include "core_test_support.h"
#include "ui/pages/profiles/edit_profile_view_model.h"
#include "ui/pages/settings/about_view_model.h"
#include "ui/pages/settings/clear_data.h"
#include "ui/pages/settings/core_settings_view_model.h"
#include "ui/pages/settings/exclude_ssids_view_model.h"
#include "ui/pages/settings/hotkey_logic.h"
#include "ui/pages/settings/hotkey_view_model.h"
#include "ui/pages/settings/resources_view_model.h"
#include "ui/pages/settings/ssid_logic.h"
#include "ui/pages/settings/settings_logic.h"
#include "ui/pages/settings/theme_view_model.h"

#include "desktop/watchers.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QDirIterator>
#include <QSignalSpy>
#include <QFile>
#include <QFont>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <cmath>

using namespace qv;
using namespace std::chrono_literals;

namespace {

// Confirms every question and keeps the offered choice list's `choice`;
// with `hold`, a question waits for `release`.
class AnsweringDialogs : public QObject, public DialogPresenter {
    Q_OBJECT
public:
    QStringList dialogs;
    QStringList tips;
    std::optional<bool> answer = true;
    std::optional<QString> choice;
    bool hold = false;
    void showTipMessage(const QString &text) override { tips << text; }
    QCoro::Task<std::optional<bool>> showMessageDialog(QString title, QString message, bool) override
    {
        dialogs << title + u'|' + message;
        if (hold)
            co_await qCoro(this, &AnsweringDialogs::released);
        co_return answer;
    }
    void release() { emit released(); }
signals:
    void released();

public:
    QCoro::Task<std::optional<QString>> showOptionsDialog(QStringList, QString current) override
    {
        co_return choice ? choice : std::optional<QString>(current);
    }
    // The titles of the options dialogs, and the confirm buttons' texts of
    // the dialogs that name their own.
    QStringList optionTitles;
    QStringList confirmTexts;
    QCoro::Task<std::optional<QString>> showTitledOptionsDialog(QString title, QStringList options,
                                                                QString current) override
    {
        optionTitles << title;
        return showOptionsDialog(std::move(options), std::move(current));
    }
    QCoro::Task<std::optional<bool>> showStyledMessageDialog(StyledMessageDialog dialog) override
    {
        confirmTexts << dialog.confirmText;
        QString text;
        for (const auto &run : dialog.message)
            text += run.text;
        return showMessageDialog(dialog.title, text, dialog.cancelText.has_value());
    }
};

// WCAG contrast ratio of two opaque colours (1 to 21).
double contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour a control's label is drawn in.
QColor labelColour(QQuickItem *button)
{
    return button->property("labelColor").value<QColor>();
}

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
        // The type is registered once something imports its module.
        h->loadText("import QtQuick\nimport Quorvel.Controls\nItem { property bool d: Theme.dark }");
        return h->engine.singletonInstance<ThemeModel *>(qmlTypeId("Quorvel.Controls", 1, 0, "Theme"));
    }

    // The basic configuration page in the window on the screen; none when
    // it did not load.
    QQuickItem *showCoreSettings()
    {
        QQuickItem *view = h->load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Settings/CoreSettingsView.qml")));
        if (!view)
            return nullptr;
        view->setSize(QSizeF(600, 700));
        h->window.show();
        return QTest::qWaitForWindowExposed(&h->window) ? view : nullptr;
    }

    // The ports dialog over `vm`, open.
    std::unique_ptr<QObject> openPortsDialog(CoreSettingsViewModel &vm, bool expanded)
    {
        vm.attach(&h->context);
        h->window.show();
        QQmlComponent component(&h->engine, QUrl(QStringLiteral("qrc:/Quorvel/Pages/Settings/PortsDialog.qml")));
        std::unique_ptr<QObject> dialog(component.beginCreate(h->engine.rootContext()));
        if (!dialog) {
            qWarning() << component.errorString();
            return dialog;
        }
        dialog->setProperty("parent", QVariant::fromValue<QObject *>(h->window.contentItem()));
        dialog->setProperty("vm", QVariant::fromValue<QObject *>(&vm));
        dialog->setProperty("expanded", expanded);
        component.completeCreate();
        QMetaObject::invokeMethod(dialog.get(), "open");
        if (!QTest::qWaitFor([&] { return dialog->property("opened").toBool(); }))
            dialog.reset();
        return dialog;
    }

    // The floated label of `field` hidden, its notch in the outline's top
    // edge and a band just below the field hold only the surface around
    // them: no line runs through the label, no bar lies under the field;
    // and the bottom edge below the label is drawn as it is beside the
    // label, row for row (a window of the outline cut at other rows drew
    // it a row lower there, a short bar under the field).
    static bool notchIsClear(QQuickWindow &window, QQuickItem *field)
    {
        auto *label = field->property("labelItem").value<QQuickItem *>();
        label->setOpacity(0);
        const auto restore = qScopeGuard([label] { label->setOpacity(1); });
        const QImage shot = window.grabWindow();
        const qreal dpr = shot.devicePixelRatio();
        const QRectF labelRect = label->mapRectToScene(label->boundingRect());
        const QRectF fieldRect = field->mapRectToScene(field->boundingRect());
        const qreal outlineTop = fieldRect.top() + field->property("topInset").toDouble();
        const QColor surface = shot.pixelColor(QPoint(int(labelRect.center().x() * dpr), int((outlineTop - 6) * dpr)));
        const auto at = [&](qreal x, qreal y) { return shot.pixelColor(QPoint(int(x * dpr), int(y * dpr))); };
        const auto near = [](const QColor &a, const QColor &b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 12;
        };
        // Beside the label, clear of the gap and the corners.
        const qreal besideX = labelRect.right() + 12;
        for (qreal x = labelRect.left() + 1; x < labelRect.right() - 1; x += 1) {
            for (qreal y = std::floor(outlineTop) - 2; y <= outlineTop + 3; y += 1) {
                if (!near(at(x, y), surface)) {
                    qWarning() << "a line through the label at" << x << y;
                    return false;
                }
            }
            for (qreal y = std::floor(fieldRect.bottom()) - 4; y <= fieldRect.bottom() + 4; y += 1) {
                if (!near(at(x, y), at(besideX, y))) {
                    qWarning() << "the bottom edge below the label differs at" << x << y;
                    return false;
                }
            }
            for (qreal y = std::ceil(fieldRect.bottom()) + 1; y <= fieldRect.bottom() + 4; y += 1) {
                if (!near(at(x, y), surface)) {
                    qWarning() << "a bar below the field at" << x << y;
                    return false;
                }
            }
        }
        return true;
    }

    // The windows the outline of `field` is seen through are cut by the
    // renderer at whole pixels, rounded from where they lie: they start and
    // end at the same rows (at a fractional place windows of different
    // heights were cut at different rows, and the bottom edge below the
    // label stood a row lower, a short bar under the field, in a window
    // drawn by the graphics card) and cut none of the outline's antialiased
    // edges.
    static bool outlineWindowsAlign(QQuickItem *field)
    {
        auto *outline = field->property("background").value<QQuickItem *>();
        const QRectF drawn = outline->mapRectToScene(outline->boundingRect());
        QList<QRectF> windows;
        for (QQuickItem *child : outline->childItems())
            if (child->clip())
                windows << child->mapRectToScene(child->boundingRect());
        if (windows.size() != 3) {
            qWarning() << "the outline is seen through" << windows.size() << "windows";
            return false;
        }
        for (const QRectF &w : windows) {
            if (w.top() != windows.first().top() || w.bottom() != windows.first().bottom()
                || w.top() > drawn.top() - 0.5 || w.bottom() < drawn.bottom() + 0.5) {
                qWarning() << "a window of the outline at" << w << "beside" << windows.first() << "over" << drawn;
                return false;
            }
        }
        return true;
    }

private slots:
    void init()
    {
        h = std::make_unique<test::UiHarness>();
        dialogs = std::make_shared<AnsweringDialogs>();
        h->global.setDialogs(dialogs);
        notices.clear();
        h->context.setMessageSink(this, [this](const QString &text, NoticeOrigin) { notices << text; });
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
        QVERIFY(!theme().primaryColor);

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
        QCOMPARE(dialogs->optionTitles, QStringList{Messages::text("colorSchemes")});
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

    // The palette opened from the theme page shows its eleven tones in one
    // row across its content, evenly spaced, none left alone on a line.
    void paletteTonesInOneEvenRow()
    {
        h->window.resize(680, 580);
        h->window.show();
        QQuickItem *view = h->load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Settings/ThemeView.qml")));
        QVERIFY2(view, qPrintable(h->warningText()));
        view->setSize(QSizeF(360, 580));
        QQuickItem *add = nullptr;
        QTRY_VERIFY((add = h->find("themeAddColor")) && add->isVisible());
        QVERIFY(QMetaObject::invokeMethod(add, "clicked"));
        QObject *dialog = nullptr;
        QTRY_VERIFY((dialog = h->find<QObject>("paletteDialog")) && dialog->property("opened").toBool());
        QQuickItem *row = h->find("toneRow");
        QVERIFY(row);
        QTRY_VERIFY(row->width() > 0);
        QList<QQuickItem *> chips = h->findAll(QStringLiteral("toneChip"), row);
        QCOMPARE(chips.size(), 11);
        std::sort(chips.begin(), chips.end(), [](QQuickItem *a, QQuickItem *b) { return a->x() < b->x(); });
        const double step = chips[1]->x() - chips[0]->x();
        QVERIFY(step >= chips[0]->width() + 4 - 0.01);
        for (int i = 0; i < chips.size(); ++i) {
            QCOMPARE(chips[i]->y(), 0.0);
            QVERIFY(chips[i]->width() > 16);
            QVERIFY(std::abs(chips[i]->x() - i * step) < 0.01);
        }
        QCOMPARE(chips.first()->x(), 0.0);
        QVERIFY(std::abs(chips.last()->x() + chips.last()->width() - row->width()) < 0.01);
        // The row is as wide as the content above it (the preview).
        QCOMPARE(row->width(), h->find("palettePreview")->width());
        QVERIFY2(h->warnings.isEmpty(), qPrintable(h->warningText()));
        delete view;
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

        // The project link asks first with "Go"; a refusal opens nothing.
        dialogs->answer = false;
        vm.openLink(vm.projectUrl());
        QTRY_COMPARE(dialogs->confirmTexts, QStringList{Messages::text("go")});
        QCOMPARE(dialogs->dialogs.last(), Messages::text("externalLink") + u'|' + vm.projectUrl());
        // The contributors' pictures and the icon come with the program.
        QCOMPARE(vm.contributors().size(), 2);
        for (const QVariant &entry : vm.contributors())
            QVERIFY(QFile::exists(entry.toMap().value("avatar").toString().mid(3)));
        QVERIFY(QFile::exists(QStringLiteral(":/assets/images/icon/app_icon.png")));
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

        h->container.set(state::logsProvider, std::make_shared<Holder<Log>>(5000));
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
        QCOMPARE(settings::geoUrlError(QString()), QStringLiteral("cannot be empty"));
        QCOMPARE(settings::geoUrlError(QStringLiteral("geo.dat")), QStringLiteral("must be a url"));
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

    void portsDialogChecksInOrder_data()
    {
        QTest::addColumn<QStringList>("texts"); // mixed, http, socks, redir, tproxy
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("key");
        const QString ok;
        QTest::newRow("empty") << QStringList{"", "0", "0", "0", "0"} << 0 << QStringLiteral("emptyTip");
        QTest::newRow("letters") << QStringList{"78a0", "0", "0", "0", "0"} << 0 << QStringLiteral("numberTip");
        QTest::newRow("mixed 0 refused") << QStringList{"0", "0", "0", "0", "0"} << 0 << QStringLiteral("portTip");
        QTest::newRow("http 0 accepted") << QStringList{"7890", "0", "0", "0", "0"} << 1 << ok;
        QTest::newRow("below range") << QStringList{"7890", "1023", "0", "0", "0"} << 1 << QStringLiteral("portTip");
        QTest::newRow("above range") << QStringList{"7890", "0", "49152", "0", "0"} << 2 << QStringLiteral("portTip");
        QTest::newRow("clash on socks") << QStringList{"7890", "0", "7890", "0", "0"} << 2 << QStringLiteral("portConflictTip");
        QTest::newRow("clash on mixed") << QStringList{"7890", "0", "7890", "0", "0"} << 0 << QStringLiteral("portConflictTip");
        QTest::newRow("as numbers") << QStringList{"7890", "07890", "0", "0", "0"} << 0 << QStringLiteral("portConflictTip");
        QTest::newRow("range before clash") << QStringList{"80", "80", "0", "0", "0"} << 1 << QStringLiteral("portTip");
    }
    void portsDialogChecksInOrder()
    {
        QFETCH(QStringList, texts);
        QFETCH(int, field);
        QFETCH(QString, key);
        CoreSettingsViewModel vm;
        vm.attach(&h->context);
        const QString error = vm.portError(field, texts);
        const QString label = vm.portLabels().at(field);
        if (key.isEmpty())
            QCOMPARE(error, QString());
        else if (key == u"portConflictTip")
            QCOMPARE(error, Messages::text(key));
        else
            QCOMPARE(error, Messages::format(key, {label}));
    }

    void portsSubmitChecksHiddenFieldsToo()
    {
        CoreSettingsViewModel vm;
        vm.attach(&h->context);
        // A clash with the collapsed Redir field still blocks Submit.
        QVERIFY(!vm.submitPorts({"9000", "0", "0", "9000", "0"}));
        QCOMPARE(h->container.read(state::patchClashConfigProvider).mixedPort, qint64(7890));
        QVERIFY(vm.submitPorts({"9000", "9001", "0", "0", "0"}));
        const PatchClashConfig &p = h->container.read(state::patchClashConfigProvider);
        QCOMPARE(p.mixedPort, qint64(9000));
        QCOMPARE(p.port, qint64(9001));
        QSignalSpy closed(&vm, &CoreSettingsViewModel::portsReset);
        vm.resetPorts();
        QTRY_COMPARE(closed.size(), 1);
        QCOMPARE(h->container.read(state::patchClashConfigProvider).mixedPort, qint64(7890));
        QCOMPARE(h->container.read(state::patchClashConfigProvider).port, qint64(0));
    }

    // Submit with a refused port among the collapsed four keeps the dialog
    // open and shows the four, so the refusal is in sight.
    void portsSubmitShowsARefusedHiddenPort()
    {
        CoreSettingsViewModel vm;
        h->container.updateIfChanged(state::patchClashConfigProvider, [](PatchClashConfig p) {
            p.socksPort = 80; // below the allowed range, as an old backup may hold
            return p;
        });
        std::unique_ptr<QObject> dialog = openPortsDialog(vm, false);
        QVERIFY(dialog);
        auto *footer = dialog->property("footer").value<QQuickItem *>();
        auto *submit = qobject_cast<QQuickItem *>(test::UiHarness::findIn(footer, QStringLiteral("portsSubmit")));
        QVERIFY(submit);
        QMetaObject::invokeMethod(submit, "clicked");
        QVERIFY(dialog->property("expanded").toBool());
        QVERIFY(dialog->property("opened").toBool());
        QCOMPARE(h->container.read(state::patchClashConfigProvider).socksPort, qint64(80));
        auto *content = dialog->property("contentItem").value<QQuickItem *>();
        auto *socks = qobject_cast<QQuickItem *>(test::UiHarness::findIn(content, QStringLiteral("portField_2")));
        QTRY_VERIFY(socks && socks->isVisible());
    }

    // The Port item opens its dialog, which opens, answers and goes away
    // without a word on the console (a focus handler of the dialog frame ran
    // on while the frame was taken apart, six errors a screenshot run),
    // whether dismissed or submitted.
    void portsDialogComesAndGoesQuietly_data()
    {
        QTest::addColumn<bool>("submit");
        QTest::newRow("dismissed") << false;
        QTest::newRow("submitted") << true;
    }
    void portsDialogComesAndGoesQuietly()
    {
        QFETCH(bool, submit);
        QQuickItem *view = showCoreSettings();
        QVERIFY2(view, qPrintable(h->warningText()));
        QQuickItem *item = h->find(QStringLiteral("portItem"));
        QVERIFY(item);
        QVERIFY(QMetaObject::invokeMethod(item, "clicked"));
        QPointer<QObject> dialog;
        QTRY_VERIFY((dialog = h->find<QObject>(QStringLiteral("portsDialog"))) && dialog->property("opened").toBool());
        // The focus inside it as it opens: a user types the mixed port at once.
        auto *content = dialog->property("contentItem").value<QQuickItem *>();
        auto *field = qobject_cast<QQuickItem *>(test::UiHarness::findIn(content, QStringLiteral("portField_0")));
        QVERIFY(field);
        QTRY_VERIFY(field->hasActiveFocus());
        if (submit) {
            auto *footer = dialog->property("footer").value<QQuickItem *>();
            QVERIFY(QMetaObject::invokeMethod(test::UiHarness::findIn(footer, QStringLiteral("portsSubmit")), "clicked"));
        } else {
            QTest::keyClick(&h->window, Qt::Key_Escape);
        }
        QTRY_VERIFY(!dialog);
        QVERIFY2(h->warnings.isEmpty(), qPrintable(h->warningText()));
    }

    // A Hosts entry reaches the settings as it is added, while the editor
    // is still open: the save that follows (and, on a home that refuses
    // writes, its notice) does not wait for the page to be left. The page
    // keeps its rows; leaving it stores the same map again, unchanged.
    void hostsEntryIsStoredAsItIsAdded()
    {
        QQuickItem *view = showCoreSettings();
        QVERIFY2(view, qPrintable(h->warningText()));
        QQuickItem *item = h->find(QStringLiteral("hostsItem"));
        QVERIFY(item);
        QVERIFY(QMetaObject::invokeMethod(item, "clicked"));
        QPointer<QQuickItem> page;
        QTRY_VERIFY((page = h->find(QStringLiteral("mapInputPage"))) && page->isVisible());
        auto *rows = page->property("rows").value<QObject *>();
        QVERIFY(rows);
        const auto hosts = [this] { return h->container.read(state::patchClashConfigProvider).hosts; };
        QVERIFY(!hosts().find(QStringLiteral("example.test")));
        bool taken = false;
        QVERIFY(QMetaObject::invokeMethod(rows, "submit", Q_RETURN_ARG(bool, taken), Q_ARG(int, -1),
                                          Q_ARG(QString, QStringLiteral("example.test")),
                                          Q_ARG(QString, QStringLiteral("127.0.0.2"))));
        QVERIFY(taken);
        const QString *value = hosts().find(QStringLiteral("example.test"));
        QVERIFY(value);
        QCOMPARE(*value, QStringLiteral("127.0.0.2"));
        QVERIFY(page && page->isVisible());
        QCOMPARE(rows->property("count").toInt(), int(hosts().size()));
        QVERIFY(QMetaObject::invokeMethod(page, "leave"));
        QTRY_VERIFY(!page || !page->isVisible());
        QCOMPARE(*hosts().find(QStringLiteral("example.test")), QStringLiteral("127.0.0.2"));
        QVERIFY2(h->warnings.isEmpty(), qPrintable(h->warningText()));
    }

    // The five port fields keep their labels once filled (each shown,
    // floated into the outline) and rest them inside when emptied.
    void portFieldsKeepTheirLabels()
    {
        CoreSettingsViewModel vm;
        std::unique_ptr<QObject> dialog = openPortsDialog(vm, true);
        QVERIFY(dialog);
        auto *content = dialog->property("contentItem").value<QQuickItem *>();
        for (int i = 0; i < 5; ++i) {
            auto *field = qobject_cast<QQuickItem *>(test::UiHarness::findIn(content, QStringLiteral("portField_%1").arg(i)));
            QVERIFY(field && field->isVisible());
            QVERIFY(!field->property("text").toString().isEmpty());
            auto *label = field->property("labelItem").value<QQuickItem *>();
            QVERIFY(label && label->isVisible());
            QCOMPARE(label->property("text").toString(), vm.portLabels().at(i));
            QTRY_VERIFY(label->y() < 0);
        }
        auto *first = qobject_cast<QQuickItem *>(test::UiHarness::findIn(content, QStringLiteral("portField_0")));
        auto *last = qobject_cast<QQuickItem *>(test::UiHarness::findIn(content, QStringLiteral("portField_4")));
        // The outline leaves its gap clear across the floated label and draws
        // nothing else below the field, also where the dialog lies off the
        // pixel grid (centred in a window of odd size, or growing).
        const double x0 = std::floor(dialog->property("x").toDouble());
        const double y0 = std::floor(dialog->property("y").toDouble());
        for (const QPointF offset : {QPointF(0, 0), QPointF(0, 0.5), QPointF(0.5, 0), QPointF(0.5, 0.5), QPointF(0.25, 0.75)}) {
            dialog->setProperty("x", x0 + offset.x());
            dialog->setProperty("y", y0 + offset.y());
            for (QQuickItem *field : {first, last}) {
                QTRY_VERIFY2(notchIsClear(h->window, field), qPrintable(QStringLiteral("at %1, %2").arg(offset.x()).arg(offset.y())));
                QVERIFY(outlineWindowsAlign(field));
            }
        }
        // An empty field the keyboard is not in shows its label inside (the
        // dialog opens with the keyboard in the first one).
        last->setProperty("text", QString());
        auto *label = last->property("labelItem").value<QQuickItem *>();
        QTRY_VERIFY(label->y() > 0);
        QVERIFY(label->isVisible());
        QVERIFY2(h->warnings.isEmpty(), qPrintable(h->warningText()));
    }

    // The title row ends in the tonal toggle; the four other ports open and
    // close over the dialog's 200 ms, not at once, and keep their texts.
    void portsDialogGrowsAndShrinks()
    {
        CoreSettingsViewModel vm;
        std::unique_ptr<QObject> dialog = openPortsDialog(vm, false);
        QVERIFY(dialog);
        auto *header = dialog->property("header").value<QQuickItem *>();
        auto *content = dialog->property("contentItem").value<QQuickItem *>();
        auto *toggle = qobject_cast<QQuickItem *>(test::UiHarness::findIn(header, QStringLiteral("portsExpand")));
        auto *title = qobject_cast<QQuickItem *>(test::UiHarness::findIn(header, QStringLiteral("dialogTitle")));
        QVERIFY(toggle && title && toggle->isVisible());
        const QRectF toggleRect = toggle->mapRectToScene(toggle->boundingRect());
        const QRectF titleRect = title->mapRectToScene(title->boundingRect());
        QVERIFY(toggleRect.left() >= titleRect.right() - 0.5);
        QVERIFY(toggleRect.center().y() > titleRect.top() && toggleRect.center().y() < titleRect.bottom());
        auto *background = toggle->property("background").value<QQuickItem *>();
        QVERIFY(background);
        QCOMPARE(background->property("color").value<QColor>(), themeModel()->property("secondaryContainer").value<QColor>());
        // Reached with Tab it wears the focus ring.
        auto *ring = qobject_cast<QQuickItem *>(test::UiHarness::findIn(toggle, QStringLiteral("focusRing")));
        QVERIFY(ring && !ring->isVisible());
        toggle->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(ring->isVisible());

        auto *more = qobject_cast<QQuickItem *>(test::UiHarness::findIn(content, QStringLiteral("portsMore")));
        QVERIFY(more);
        QCOMPARE(more->height(), 0.0);
        QVERIFY(!more->isVisible());
        dialog->setProperty("expanded", true);
        QVERIFY(more->height() < 100); // not at once
        // Four fields, each at least a field high.
        QTRY_VERIFY(more->height() > 4 * 40);
        double open = 0;
        QTRY_VERIFY(std::exchange(open, more->height()) == more->height()); // settled
        auto *socks = qobject_cast<QQuickItem *>(test::UiHarness::findIn(content, QStringLiteral("portField_2")));
        QVERIFY(socks && socks->isVisible());
        socks->setProperty("text", QStringLiteral("7891"));
        QMetaObject::invokeMethod(socks, "textEdited");
        dialog->setProperty("expanded", false);
        QVERIFY(more->height() > open / 2); // closing, not closed
        QTRY_VERIFY(!more->isVisible());
        QCOMPARE(dialog->property("texts").toStringList().at(2), QStringLiteral("7891"));
        QVERIFY2(h->warnings.isEmpty(), qPrintable(h->warningText()));
    }

    void coreSettingsEditFieldByField()
    {
        CoreSettingsViewModel vm;
        vm.attach(&h->context);
        QVERIFY(vm.setValue(QStringLiteral("find-process-mode"), QStringLiteral("off")));
        QCOMPARE(h->container.read(state::patchClashConfigProvider).findProcessMode, FindProcessMode::off);
        QVERIFY(vm.setValue(QStringLiteral("dns.fallback-filter.geoip"), false));
        QVERIFY(!h->container.read(state::patchClashConfigProvider).dns.fallbackFilter.geoip);
        QVERIFY(vm.setValue(QStringLiteral("keep-alive-interval"), 0));
        QCOMPARE(h->container.read(state::patchClashConfigProvider).keepAliveInterval, qint64(0));
        QVERIFY(!vm.setValue(QStringLiteral("mixed-port"), QStringLiteral("not a port")));
        QVERIFY(vm.setMapValue(QStringLiteral("hosts"), {QVariantMap{{"key", "b.test"}, {"value", "1.1.1.1"}},
                                                         QVariantMap{{"key", "a.test"}, {"value", "2.2.2.2"}}}));
        const QVariantList hosts = vm.value(QStringLiteral("hosts")).toList();
        QCOMPARE(hosts.size(), 2);
        QCOMPARE(hosts.first().toMap().value("key").toString(), QStringLiteral("b.test"));
        QVERIFY(!vm.keepAliveError(QStringLiteral("3x")).isEmpty());
        QVERIFY(vm.keepAliveError(QStringLiteral("-5")).isEmpty());
        QVERIFY(vm.testUrlError(QStringLiteral("ftp://example.org")).isEmpty());
        QVERIFY(!vm.testUrlError(QStringLiteral("http://")).isEmpty());

        // The DNS reset, confirmed, brings back the built-in section only.
        h->container.set(state::overrideDnsProvider, true);
        vm.resetDns();
        QTRY_COMPARE(h->container.read(state::patchClashConfigProvider).dns, Dns{});
        QVERIFY(h->container.read(state::overrideDnsProvider));
        QCOMPARE(h->container.read(state::patchClashConfigProvider).findProcessMode, FindProcessMode::off);
    }

    void userAgentChoices()
    {
        CoreSettingsViewModel vm;
        vm.attach(&h->context);
        QCOMPARE(vm.userAgentStart().value("choice").toString(), QString());
        vm.applyUserAgent(QStringLiteral("  my agent  "), true);
        QCOMPARE(h->container.read(state::appSettingProvider).customUserAgent, QStringLiteral("my agent"));
        QCOMPARE(h->container.read(state::patchClashConfigProvider).globalUa, std::optional<QString>("my agent"));
        QCOMPARE(vm.userAgentStart().value("choice").toString(), settings::kCustomUserAgent);
        QCOMPARE(vm.userAgentStart().value("customText").toString(), QStringLiteral("my agent"));
        vm.applyUserAgent(settings::userAgentPresets().first(), false);
        QCOMPARE(h->container.read(state::appSettingProvider).customUserAgent, QStringLiteral("my agent"));
        QCOMPARE(vm.userAgentStart().value("choice").toString(), settings::userAgentPresets().first());
        vm.applyUserAgent(QString(), false);
        QVERIFY(!h->container.read(state::patchClashConfigProvider).globalUa);
    }

    // The basic configuration page as shown: the keep-alive line says any
    // stored interval whole (negative, or past 32 bits), and the log level's
    // dialog is titled from the catalogue.
    void coreSettingsTexts()
    {
        test::ScopedLanguage russian(QStringLiteral("ru"));
        QQuickItem *view = showCoreSettings();
        QVERIFY2(view, qPrintable(h->warningText()));
        auto *vm = view->findChild<CoreSettingsViewModel *>();
        QVERIFY(vm);
        QQuickItem *keepAlive = h->find("keepAliveItem");
        QVERIFY(keepAlive);
        for (const qint64 seconds : {qint64(-5), qint64(9999999999), qint64(0)}) {
            QVERIFY(vm->setValue(QStringLiteral("keep-alive-interval"), seconds));
            QCOMPARE(h->container.read(state::patchClashConfigProvider).keepAliveInterval, seconds);
            QTRY_COMPARE(keepAlive->property("subtitle").toString(),
                         Messages::format(QStringLiteral("secondsCount"), {QString::number(seconds)}));
        }
        QVERIFY(QMetaObject::invokeMethod(h->find("logLevelItem"), "clicked"));
        QObject *dialog = nullptr;
        QTRY_VERIFY((dialog = h->find<QObject>("optionsDialog")) && dialog->property("opened").toBool());
        QCOMPARE(dialog->property("title").toString(), Messages::text(QStringLiteral("logLevel")));
        QVERIFY2(h->warnings.isEmpty(), qPrintable(h->warningText()));
    }

    // The user-agent dialog as the page opens it: a stored agent that is no
    // preset opens Custom with its text; a preset answers at once and keeps
    // the remembered custom text; Custom with only blanks is refused, and a
    // custom text is stored trimmed in both places.
    void userAgentDialogAnswers()
    {
        test::ScopedLanguage english(QStringLiteral("en")); // the dialog's texts through the catalogue
        QQuickItem *view = showCoreSettings();
        QVERIFY2(view, qPrintable(h->warningText()));
        auto *vm = view->findChild<CoreSettingsViewModel *>();
        QVERIFY(vm);
        vm->applyUserAgent(QStringLiteral("remembered"), true);
        vm->applyUserAgent(QStringLiteral("their-agent/2.0"), false); // as a restored backup may hold
        const auto openDialog = [this]() -> QObject * {
            if (!QMetaObject::invokeMethod(h->find("userAgentItem"), "tapped"))
                return nullptr;
            QObject *dialog = nullptr;
            return QTest::qWaitFor([&] { return (dialog = h->find<QObject>("userAgentDialog")) && dialog->property("opened").toBool(); })
                       ? dialog
                       : nullptr;
        };
        const auto click = [this](const char *name) {
            QQuickItem *item = h->find(name);
            QVERIFY2(item && item->isVisible(), name);
            QTest::mouseClick(&h->window, Qt::LeftButton, {},
                              item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        };
        const auto stored = [this] {
            return std::pair(h->container.read(state::patchClashConfigProvider).globalUa.value_or(QStringLiteral("<none>")),
                             h->container.read(state::appSettingProvider).customUserAgent);
        };

        QObject *dialog = openDialog();
        QVERIFY(dialog);
        QVERIFY(h->find("userAgentCustomChoice")->property("checked").toBool());
        QCOMPARE(h->find("userAgentCustom")->property("text").toString(), QStringLiteral("their-agent/2.0"));
        QVERIFY(!h->find("userAgentOption0")->property("checked").toBool());
        click("userAgentOption1"); // the first preset
        QTRY_VERIFY(!dialog->property("opened").toBool());
        QCOMPARE(stored(), std::pair(settings::userAgentPresets().first(), QStringLiteral("remembered")));

        dialog = openDialog();
        QVERIFY(dialog);
        QVERIFY(h->find("userAgentOption1")->property("checked").toBool());
        QCOMPARE(h->find("userAgentCustom")->property("text").toString(), QStringLiteral("remembered"));
        click("userAgentCustomChoice");
        QTRY_VERIFY(h->find("userAgentCustomChoice")->property("checked").toBool());
        QVERIFY(dialog->property("opened").toBool()); // Custom only selects
        h->find("userAgentCustom")->setProperty("text", QStringLiteral("   "));
        QVERIFY(QMetaObject::invokeMethod(h->find("userAgentSubmit"), "clicked"));
        QVERIFY(dialog->property("opened").toBool());
        QTRY_VERIFY(h->find("userAgentError")->isVisible());
        QCOMPARE(h->find("userAgentError")->property("text").toString(),
                 Messages::format(QStringLiteral("emptyTip"), {Messages::text(QStringLiteral("userAgent"))}));
        QCOMPARE(stored(), std::pair(settings::userAgentPresets().first(), QStringLiteral("remembered")));
        h->find("userAgentCustom")->setProperty("text", QStringLiteral("  mine/1.0  "));
        QVERIFY(QMetaObject::invokeMethod(h->find("userAgentSubmit"), "clicked"));
        QTRY_VERIFY(!dialog->property("opened").toBool());
        QCOMPARE(stored(), std::pair(QStringLiteral("mine/1.0"), QStringLiteral("mine/1.0")));
        QVERIFY2(h->warnings.isEmpty(), qPrintable(h->warningText()));
    }

    void hotkeyRecordingFromKeyEvents()
    {
        HotkeyViewModel vm;
        vm.attach(&h->context);
        h->window.show();
        QQuickItem *catcher = h->loadText(R"(
import QtQuick
Item {
    property var vm
    focus: true
    Keys.onPressed: event => { vm.recordKey(event.key, event.modifiers, event.nativeScanCode); event.accepted = true }
    Keys.onReleased: event => { vm.releaseKey(event.key, event.nativeScanCode); event.accepted = true }
})", {{QStringLiteral("vm"), QVariant::fromValue<QObject *>(&vm)}});
        QVERIFY(catcher);
        // What the recorder's item receives while it has the focus; `scan`
        // is the X key code (the Linux one + 8), 0 where there is none.
        const auto send = [catcher](QEvent::Type type, int key, Qt::KeyboardModifiers modifiers, quint32 scan) {
            QKeyEvent event(type, key, modifiers, scan, 0, 0);
            QCoreApplication::sendEvent(catcher, &event);
            QVERIFY(event.isAccepted());
        };
        const auto press = [&send](int key, Qt::KeyboardModifiers modifiers, quint32 scan = 0) {
            send(QEvent::KeyPress, key, modifiers, scan);
        };

        vm.beginRecording(QStringLiteral("view"));
        press(Qt::Key_K, Qt::MetaModifier | Qt::ShiftModifier);
        QCOMPARE(vm.recordedCaps(), (QStringList{"⌘", "SHIFT", "+", "K"}));
        vm.confirm();
        QCOMPARE(vm.items().at(1).toMap().value("subtitle").toString(), QStringLiteral("⌘ SHIFT+K"));

        // The same shortcut for another action, or again for this one: a conflict.
        for (const QString &action : {QStringLiteral("start"), QStringLiteral("view")}) {
            vm.beginRecording(action);
            press(Qt::Key_K, Qt::MetaModifier | Qt::ShiftModifier);
            vm.confirm();
            QTRY_COMPARE(dialogs->dialogs.last(), Messages::text("tip") + u'|' + Messages::text("hotkeyConflict"));
        }
        // Shift alone records the Shift key without modifiers: refused.
        vm.beginRecording(QStringLiteral("start"));
        press(Qt::Key_Shift, Qt::ShiftModifier);
        QCOMPARE(vm.recordedCaps(), QStringList{"SHIFT"});
        vm.confirm();
        QTRY_COMPARE(dialogs->dialogs.last(), Messages::text("tip") + u'|' + Messages::text("inputCorrectHotkey"));
        QCOMPARE(h->container.read(state::hotKeyActionsProvider).size(), size_t(1));

        vm.beginRecording(QStringLiteral("view"));
        vm.remove();
        QCOMPARE(vm.items().at(1).toMap().value("subtitle").toString(), Messages::text("noHotKey"));
        QCOMPARE(h->container.read(state::hotKeyActionsProvider).size(), size_t(1)); // kept, without a key
        QCOMPARE(settings::hotkeyKeyLabel(0x00070064), QStringLiteral("Unknown"));

        // The scan code names the physical key whatever the layout: the key
        // an AZERTY layout calls Q is A.
        vm.beginRecording(QStringLiteral("start"));
        press(Qt::Key_Q, Qt::ControlModifier, 30 + 8);
        QCOMPARE(vm.recordedCaps(), (QStringList{"CTRL", "+", "A"}));
        // A key outside the label table is recorded and bound all the same,
        // shown as "Unknown"; with a scan code the desktop can grab it.
        press(Qt::Key_VolumeUp, Qt::ControlModifier, 115 + 8);
        QCOMPARE(vm.recordedCaps(), (QStringList{"CTRL", "+", "Unknown"}));
        vm.confirm();
        const HotKeyAction volume = settings::hotKeyFor(h->container.read(state::hotKeyActionsProvider), HotAction::start);
        QVERIFY(volume.key.has_value());
        QCOMPARE(linuxKeyOfPhysicalKey(*volume.key), 115);
        QCOMPARE(vm.items().at(0).toMap().value("subtitle").toString(), QStringLiteral("CTRL+Unknown"));
        vm.beginRecording(QStringLiteral("mode"));
        press(Qt::Key_Launch0, Qt::AltModifier);
        QCOMPARE(vm.recordedCaps(), (QStringList{"ALT", "+", "Unknown"}));
        // Caps Lock held counts as a modifier; alone it is the key.
        vm.beginRecording(QStringLiteral("tun"));
        press(Qt::Key_CapsLock, {}, 58 + 8);
        QCOMPARE(vm.recordedCaps(), QStringList{"CAPSLOCK"});
        press(Qt::Key_K, {}, 37 + 8);
        QCOMPARE(vm.recordedCaps(), (QStringList{"CAPSLOCK", "+", "K"}));
        send(QEvent::KeyRelease, Qt::Key_CapsLock, {}, 58 + 8);
        press(Qt::Key_K, {}, 37 + 8);
        QCOMPARE(vm.recordedCaps(), QStringList{"K"});
    }

    // A shortcut must end on a key the desktop can watch on its own: a
    // modifier seen last (Ctrl, Alt, then a function key the X server keeps
    // for itself) and a key without scan code or usage are refused.
    void hotkeyWithoutARealKeyIsRefused_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QList<int>>("modifiers");
        QTest::addColumn<QList<int>>("scans");
        QTest::addColumn<QStringList>("caps");
        QTest::newRow("a modifier last") << QList<int>{Qt::Key_Control, Qt::Key_Alt}
                                         << QList<int>{Qt::ControlModifier, Qt::ControlModifier | Qt::AltModifier}
                                         << QList<int>{29 + 8, 56 + 8} << QStringList{"CTRL", "+", "ALT"};
        QTest::newRow("no scan code, no usage") << QList<int>{Qt::Key_Launch0} << QList<int>{Qt::ControlModifier}
                                                << QList<int>{0} << QStringList{"CTRL", "+", "Unknown"};
    }
    void hotkeyWithoutARealKeyIsRefused()
    {
        QFETCH(QList<int>, keys);
        QFETCH(QList<int>, modifiers);
        QFETCH(QList<int>, scans);
        QFETCH(QStringList, caps);
        HotkeyViewModel vm;
        vm.attach(&h->context);
        const auto before = h->container.read(state::hotKeyActionsProvider);
        dialogs->dialogs.clear();
        vm.beginRecording(QStringLiteral("proxy"));
        for (qsizetype i = 0; i < keys.size(); ++i)
            vm.recordKey(keys[i], modifiers[i], quint32(scans[i]));
        QCOMPARE(vm.recordedCaps(), caps);
        vm.confirm();
        QTRY_COMPARE(dialogs->dialogs, QStringList{Messages::text("tip") + u'|' + Messages::text("inputCorrectHotkey")});
        QCOMPARE(h->container.read(state::hotKeyActionsProvider), before);
    }

    void excludedNetworks()
    {
        ExcludeSsidsViewModel vm;
        std::optional<NetLabelPermission> next = NetLabelPermission::permanentlyDenied;
        int requests = 0;
        vm.attach(&h->context, [&]() -> QCoro::Task<NetLabelPermission> {
            ++requests;
            co_return *next;
        });
        vm.store(QString(), QStringLiteral("home"));
        vm.store(QString(), QStringLiteral("office"));
        QVERIFY(!vm.ssidError(QStringLiteral("home"), QString()).isEmpty());
        QVERIFY(vm.ssidError(QStringLiteral("home"), QStringLiteral("home")).isEmpty());
        vm.store(QStringLiteral("home"), QStringLiteral("home")); // unchanged: nothing stored
        QCOMPARE(vm.ssids(), (QStringList{"home", "office"}));
        vm.store(QStringLiteral("home"), QStringLiteral("cafe")); // edited: moves to the end
        QCOMPARE(vm.ssids(), (QStringList{"office", "cafe"}));
        vm.move(1, 0);
        QCOMPARE(vm.ssids(), (QStringList{"cafe", "office"}));
        vm.selectAll();
        QCOMPARE(vm.selected().size(), 2);
        vm.selectAll();
        QVERIFY(vm.selected().isEmpty());
        // A selection that holds every SSID and one removed meanwhile (by
        // another view) holds them all: a press clears it.
        vm.selectAll();
        h->container.set(state::excludeSSIDsProvider, std::vector<QString>{QStringLiteral("cafe")});
        QCOMPARE(vm.selected(), QStringList{"cafe"}); // every SSID shows selected
        vm.selectAll();
        QVERIFY(vm.selected().isEmpty());
        h->container.set(state::excludeSSIDsProvider,
                         std::vector<QString>{QStringLiteral("cafe"), QStringLiteral("office")});
        vm.toggleSelected(QStringLiteral("cafe"));
        vm.deleteSelected();
        QCOMPARE(vm.ssids(), QStringList{"office"});
        QVERIFY(vm.selected().isEmpty());

        // Denied for good: the request answers it, then the guide dialog.
        h->container.set(state::locationPermissionsProvider, NetLabelPermission::denied);
        vm.authorize();
        QTRY_COMPARE(dialogs->dialogs.size(), 1);
        QCOMPARE(requests, 1);
        QCOMPARE(h->container.read(state::locationPermissionsProvider), NetLabelPermission::permanentlyDenied);
        QCOMPARE(dialogs->confirmTexts, QStringList{Messages::text("go")});
        vm.authorize(); // no second request, only the guide
        QTRY_COMPARE(dialogs->dialogs.size(), 2);
        QCOMPARE(requests, 1);
        h->container.set(state::locationPermissionsProvider, NetLabelPermission::granted);
        vm.authorize();
        QCOMPARE(requests, 1);
    }

    // A long press picks a network up; let go over the last row, it is
    // stored there and the others keep their order.
    void excludedNetworksReorderByDrag()
    {
        h->container.set(state::excludeSSIDsProvider, std::vector<QString>{"home", "office", "cafe"});
        QQuickItem *view = h->load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Settings/ExcludeSsidsView.qml")));
        QVERIFY2(view, qPrintable(h->warningText()));
        view->setSize(QSizeF(h->window.width(), h->window.height()));
        h->window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&h->window));
        QQuickItem *first = nullptr;
        QQuickItem *last = nullptr;
        QTRY_VERIFY((first = h->find(QStringLiteral("ssidRow_0"))) && (last = h->find(QStringLiteral("ssidRow_2"))));
        QTRY_VERIFY(last->height() > 0 && last->mapToScene(QPointF(0, 0)).y() > first->mapToScene(QPointF(0, 0)).y());
        // The header sits over the group as a section's title does: its
        // title where the rows' titles start, its Add where the rows end.
        const auto sceneRect = [](QQuickItem *item) { return item->mapRectToScene(item->boundingRect()); };
        auto *header = h->find(QStringLiteral("excludeSsidsHeader"));
        QVERIFY(header);
        auto *headerTitle = qobject_cast<QQuickItem *>(test::UiHarness::findIn(header, QStringLiteral("listHeaderTitle")));
        auto *rowTitle = qobject_cast<QQuickItem *>(test::UiHarness::findIn(first, QStringLiteral("tileTitle")));
        QVERIFY(headerTitle && rowTitle);
        QCOMPARE(sceneRect(headerTitle).left(), sceneRect(rowTitle).left());
        QCOMPARE(sceneRect(first).left(), 16.0);
        QCOMPARE(sceneRect(h->find(QStringLiteral("addSsidButton"))).right(), sceneRect(first).right());
        QCOMPARE(h->find(QStringLiteral("addSsidButton"))->property("kind").toString(), QStringLiteral("tonal"));
        const auto centre = [](QQuickItem *item) {
            return item->mapToScene(QPointF(item->width() / 3, item->height() / 2)).toPoint();
        };
        const QPoint from = centre(first);
        const QPoint to = centre(last);
        QTest::mousePress(&h->window, Qt::LeftButton, {}, from);
        QTRY_COMPARE(view->property("dragFrom").toInt(), 0);
        QTest::mouseMove(&h->window, (from + to) / 2);
        QTest::mouseMove(&h->window, to);
        QTRY_COMPARE(view->property("dragTo").toInt(), 2);
        QTest::mouseRelease(&h->window, Qt::LeftButton, {}, to);
        const auto stored = h->container.read(state::excludeSSIDsProvider);
        QCOMPARE(QStringList(stored.begin(), stored.end()), (QStringList{"office", "cafe", "home"}));
        QCOMPARE(view->property("dragFrom").toInt(), -1);
        delete view;
    }

    // Every way back (Escape, the sheet's close, a press beside it) asks the
    // view first: with networks selected it only leaves selection mode.
    void excludedNetworksBackClearsTheSelection()
    {
        h->container.set(state::excludeSSIDsProvider, std::vector<QString>{"home", "office"});
        QQuickItem *view = h->load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Settings/ExcludeSsidsView.qml")));
        QVERIFY2(view, qPrintable(h->warningText()));
        auto *vm = view->findChild<ExcludeSsidsViewModel *>();
        QVERIFY(vm);
        QVERIFY(PopGuard::mayPop(view));
        vm->toggleSelected(QStringLiteral("office"));
        QVERIFY(!h->find(QStringLiteral("addSsidButton"))->isVisible());
        QVERIFY(!PopGuard::mayPop(view));
        QVERIFY(vm->selected().isEmpty());
        QVERIFY(h->find(QStringLiteral("addSsidButton"))->isVisible());
        QVERIFY(PopGuard::mayPop(view));
        delete view;
    }

    void geodataPageShowsFilesAndUpdateFailures()
    {
        QTemporaryDir home;
        QFile file(QDir(home.path()).filePath(QStringLiteral("GEOIP.dat")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1536, 'x'));
        file.close();
        ResourcesViewModel vm;
        vm.attach(&h->context, home.path(), [](QString) -> QCoro::Task<QString> { co_return QStringLiteral("no source"); });
        const QVariantList items = vm.items();
        QCOMPARE(items.size(), 4);
        QCOMPARE(items.at(0).toMap().value("info").toString(), QString()); // MMDB missing
        QVERIFY(items.at(2).toMap().value("info").toString().startsWith(QStringLiteral("1.5KB  ·  ")));
        vm.setInterval(QStringLiteral("0"));
        vm.setInterval(QStringLiteral("abc"));
        QCOMPARE(vm.interval(), 24);
        vm.setInterval(QStringLiteral("6"));
        QCOMPARE(vm.interval(), 6);
        const QString url = QStringLiteral("https://example.org/geo.dat");
        vm.setUrl(QStringLiteral("GEOIP"), url);
        QCOMPARE(*h->container.read(state::patchClashConfigProvider).geoXUrl.find(GeoResource::GEOIP), url);

        vm.sync(QStringLiteral("GEOIP"));
        QTRY_VERIFY(dialogs->dialogs.size() == 1 || !notices.isEmpty());
        const QString shown = dialogs->dialogs.value(0) + notices.join(u'\n');
        QVERIFY2(shown.contains(QStringLiteral("no source")), qPrintable(shown));

        // A failure on the way to the core is shown in the dialog too.
        dialogs->dialogs.clear();
        ResourcesViewModel unreachable;
        unreachable.attach(&h->context, home.path(), [](QString) -> QCoro::Task<QString> {
            throw AppError(QStringLiteral("core_unavailable"), QStringLiteral("The core is not running"));
            co_return QString();
        });
        unreachable.sync(QStringLiteral("MMDB"));
        QTRY_COMPARE(dialogs->dialogs.size(), 1);
        QVERIFY2(dialogs->dialogs.first().contains(QStringLiteral("The core is not running")),
                 qPrintable(dialogs->dialogs.first()));
    }

    // Force-crash asks first and then crashes the core the window has once
    // the question is answered: after the core went meanwhile, nothing.
    void crashTestAsksThenCrashesTheCoreOfTheMoment()
    {
        const auto startedCore = [] {
            auto core = std::make_unique<test::CoreFixture>();
            if (!test::runTask(core->facade->coreStart()).isEmpty() || !test::runTask(core->facade->coreInit(1)))
                core.reset();
            return core;
        };
        const auto crashesOf = [](const test::CoreFixture &core) {
            return QStringList(core.listener.crashes.begin(), core.listener.crashes.end());
        };
        // A crashing core reports the crash itself; its channel's end then
        // reports the core as done.
        const QStringList crashed{QStringLiteral("crash requested by the client"), QStringLiteral("core done")};
        auto core = startedCore();
        QVERIFY(core);
        h->container.setService<CoreFacade>(core->facade.get());
        DeveloperViewModel vm;
        vm.attach(&h->context);

        // "No" leaves the core running: the next call still reaches it.
        dialogs->answer = false;
        vm.crashTest();
        QCOMPARE(dialogs->dialogs.size(), 1);
        QVERIFY(dialogs->dialogs.first().endsWith(Messages::text(QStringLiteral("confirmForceCrashCore"))));
        QVERIFY(test::runTask(core->facade->coreIsInit()));
        QCOMPARE(crashesOf(*core), QStringList());

        dialogs->answer = true;
        dialogs->hold = true;
        vm.crashTest();
        QCOMPARE(dialogs->dialogs.size(), 2);
        dialogs->release();
        QTRY_COMPARE(crashesOf(*core), crashed);

        // The window's core is replaced while the question is open: the
        // answer crashes the new one and leaves the old one alone.
        vm.crashTest();
        QCOMPARE(dialogs->dialogs.size(), 3);
        auto next = startedCore();
        QVERIFY(next);
        h->container.setService<CoreFacade>(next->facade.get());
        dialogs->release();
        QTRY_COMPARE(crashesOf(*next), crashed);
        QCOMPARE(crashesOf(*core), crashed);

        vm.crashTest();
        QCOMPARE(dialogs->dialogs.size(), 4);
        // The window's core ends while the question is open.
        h->container.setService<CoreFacade>(nullptr);
        next.reset();
        core.reset();
        dialogs->release();
        QCoreApplication::processEvents();
    }

    // Without a core, the exit sequence, the store, the update check or the
    // file dialogs (a window over no running program), the actions that need
    // them say so instead of doing nothing.
    void actionsWithoutTheirServicesSayWhy()
    {
        h->container.setService<CoreFacade>(nullptr);
        dialogs->tips.clear();
        DeveloperViewModel developer;
        developer.attach(&h->context);
        developer.crashTest();
        developer.clearData();
        ResourcesViewModel resources;
        resources.attach(&h->context);
        resources.sync(QStringLiteral("GEOIP"));
        developer.pruneCache();
        AboutViewModel about;
        about.attach(&h->context);
        about.checkUpdate();
        EditProfileViewModel edit;
        edit.attach(&h->context);
        edit.upload();
        QCOMPARE(dialogs->tips, (QStringList{msg::coreNotAvailable(), msg::clearDataUnavailable(),
                                             msg::coreNotAvailable(), msg::cacheNotPruned(), msg::updateNotChecked(),
                                             msg::noFilePicker()}));
    }

    void clearDataEmptiesTheHomeAndEnds()
    {
        QTemporaryDir home;
        QDir dir(home.path());
        QVERIFY(dir.mkpath(QStringLiteral("profiles/providers")));
        for (const QString &name : {QStringLiteral("database.sqlite"), QStringLiteral("database.sqlite-wal"),
                                    QStringLiteral("profiles/1.yaml"), QStringLiteral("profiles/providers/p.yaml")}) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        int cleared = 0;
        bool ended = false;
        // "clear preferences" goes to the application's log between the
        // first clearing and the database's closing.
        test::LogCapture log;
        QStringList linesAtClose;
        settings::ClearDataSteps steps;
        // A failing first step does not stop the others.
        steps.clearPreferences = [&]() -> QCoro::Task<bool> { co_return ++cleared > 1; };
        steps.closeDatabase = [&]() -> QCoro::Task<> {
            linesAtClose = log.lines;
            throw std::runtime_error("busy");
            co_return;
        };
        steps.databasePath = dir.filePath(QStringLiteral("database.sqlite"));
        steps.profilesDir = dir.filePath(QStringLiteral("profiles"));
        steps.exit = [&]() -> QCoro::Task<> { ended = true; co_return; };
        const QStringList failed = test::runTask(settings::clearAllData(steps));
        QCOMPARE(failed, (QStringList{"preferences", "close database"}));
        QCOMPARE(cleared, 2);
        QVERIFY(ended);
        QCOMPARE(linesAtClose, QStringList{QStringLiteral("info clear preferences")});
        QDirIterator left(home.path(), QDir::Files, QDirIterator::Subdirectories);
        QVERIFY2(!left.hasNext(), qPrintable(left.hasNext() ? left.next() : QString()));
    }

    // The TUN service actions read well in both modes: the filled one in
    // its on-colour, the three others in the primary colour on the page, all
    // in sentence case.
    void tunServiceActionsAreReadable_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("light") << int(ThemeMode::light);
        QTest::newRow("dark") << int(ThemeMode::dark);
    }
    void tunServiceActionsAreReadable()
    {
        QFETCH(int, mode);
        h->container.updateIfChanged(state::themeSettingProvider, [mode](ThemeProps t) {
            t.themeMode = ThemeMode(mode);
            return t;
        });
        h->window.show();
        // Themed as the shell's root themes every page.
        QQuickItem *view = h->loadText("import QtQuick\nimport QtQuick.Controls.Material\n"
                                       "import Quorvel.Controls\nimport Quorvel.Pages.Settings\n"
                                       "Item {\n"
                                       "    Material.theme: Theme.dark ? Material.Dark : Material.Light\n"
                                       "    Material.primary: Theme.primary; Material.accent: Theme.primary\n"
                                       "    Material.background: Theme.surface; Material.foreground: Theme.onSurface\n"
                                       "    TunServiceView { anchors.fill: parent }\n"
                                       "}\n");
        QVERIFY2(view, qPrintable(h->warningText()));
        view->setSize(QSizeF(560, 700));
        auto *theme = h->engine.singletonInstance<ThemeModel *>(qmlTypeId("Quorvel.Controls", 1, 0, "Theme"));
        QCOMPARE(theme->dark(), ThemeMode(mode) == ThemeMode::dark);

        QQuickItem *repair = h->find(QStringLiteral("tunRepairButton"));
        QVERIFY(repair);
        const QColor fill = repair->property("background").value<QQuickItem *>()->property("color").value<QColor>();
        QVERIFY2(contrast(labelColour(repair), fill) >= 4.5,
                 qPrintable(labelColour(repair).name() + QStringLiteral(" on ") + fill.name()));
        for (const char *name : {"tunRepairButton", "tunOpenSettingsButton", "tunRefreshButton", "tunRemoveButton"}) {
            QQuickItem *button = h->find(QString::fromLatin1(name));
            QVERIFY2(button, name);
            QVERIFY2(button->property("font").value<QFont>().capitalization() != QFont::AllUppercase, name);
            if (button != repair)
                QVERIFY2(contrast(labelColour(button), theme->surface()) >= 3.0, name);
        }
        delete view;
        QVERIFY2(h->warnings.isEmpty(), qPrintable(h->warningText()));
    }

    // The selected badge leaves the mode's label readable, and the developer
    // switch sits at its row's end.
    void badgesAndSwitchesKeepTheirPlaces()
    {
        h->window.show();
        QQuickItem *themeView = h->load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Settings/ThemeView.qml")));
        QVERIFY2(themeView, qPrintable(h->warningText()));
        themeView->setSize(QSizeF(h->window.width(), h->window.height()));
        for (const auto &[mode, value] : {std::pair{"system", ThemeMode::system}, std::pair{"light", ThemeMode::light},
                                          std::pair{"dark", ThemeMode::dark}}) {
            ThemeProps props = theme();
            props.themeMode = value;
            h->container.set(state::themeSettingProvider, props);
            QQuickItem *card = h->find(QStringLiteral("themeMode_") + QLatin1String(mode));
            QVERIFY(card);
            QQuickItem *badge = nullptr;
            QTRY_VERIFY((badge = qobject_cast<QQuickItem *>(test::UiHarness::findIn(card, QStringLiteral("selectedBadge")))));
            auto *label = qobject_cast<QQuickItem *>(test::UiHarness::findIn(card, QStringLiteral("themeModeLabel")));
            QVERIFY(label);
            const QRectF badgeRect = badge->mapRectToScene(QRectF(0, 0, badge->width(), badge->height()));
            const QRectF labelRect = label->mapRectToScene(QRectF(0, 0, label->implicitWidth(), label->height()));
            QVERIFY2(!badgeRect.intersects(labelRect), mode);
            // Material's 8 between the label and the mark.
            QVERIFY2(badgeRect.left() - labelRect.right() >= 8, mode);
        }
        delete themeView;

        QQuickItem *developer = h->load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Settings/DeveloperView.qml")));
        QVERIFY2(developer, qPrintable(h->warningText()));
        developer->setSize(QSizeF(h->window.width(), h->window.height()));
        auto *row = h->find(QStringLiteral("developerModeSwitch"));
        QVERIFY(row);
        QTRY_COMPARE(row->width(), row->parentItem()->width());
        QVERIFY(row->width() > 600);
        delete developer;
    }

    // The theme page ends 32 below its last card; the permission button of
    // the excluded networks keeps 12 at its sides and is at least 80 x 40.
    void pageSizesAsDrawn()
    {
        h->window.show();
        QQuickItem *themeView = h->load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Settings/ThemeView.qml")));
        QVERIFY2(themeView, qPrintable(h->warningText()));
        themeView->setSize(QSizeF(h->window.width(), h->window.height()));
        auto *scroll = h->find(QStringLiteral("themeScroll"));
        auto *lastCard = h->find(QStringLiteral("textScaleCard"));
        QVERIFY(scroll && lastCard);
        QTRY_VERIFY(lastCard->height() > 0);
        auto *content = scroll->property("contentItem").value<QQuickItem *>();
        QVERIFY(content);
        const QRectF card = lastCard->mapRectToItem(content, lastCard->boundingRect());
        QCOMPARE(scroll->property("contentHeight").toReal() - card.bottom(), 32.0);
        delete themeView;

        for (const NetLabelPermission status : {NetLabelPermission::denied, NetLabelPermission::granted}) {
            h->container.set(state::locationPermissionsProvider, status);
            QQuickItem *ssids = h->load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Settings/ExcludeSsidsView.qml")));
            QVERIFY2(ssids, qPrintable(h->warningText()));
            ssids->setSize(QSizeF(h->window.width(), h->window.height()));
            QQuickItem *button = nullptr;
            QTRY_VERIFY((button = h->find(QStringLiteral("authorizeButton"))) && button->width() > 0);
            QCOMPARE(button->property("leftPadding").toReal(), 12.0);
            QCOMPARE(button->property("rightPadding").toReal(), 12.0);
            auto *container = qobject_cast<QQuickItem *>(test::UiHarness::findIn(button, QStringLiteral("filledButtonContainer")));
            QVERIFY(container);
            QVERIFY(container->width() >= 80);
            QVERIFY(container->height() >= 40);
            const bool granted = status == NetLabelPermission::granted;
            QCOMPARE(container->property("color").value<QColor>(),
                     themeModel()->property(granted ? "primary" : "tertiary").value<QColor>());
            delete ssids;
        }
    }

    // In the language with the longest texts and the room of a narrow
    // window, the core settings rows show their titles and descriptions
    // whole on further lines, and a sheet's or page's title takes a second,
    // smaller line in its bar rather than being cut.
    void longTextsShowWhole()
    {
        const auto unload = qScopeGuard([] { Messages::unload(); });
        LanguageSwitch language;
        language.setSystemLanguages([] { return QStringList{QStringLiteral("en-US")}; });
        language.attach(&h->context, &h->engine);
        AppSettingProps app = h->container.read(state::appSettingProvider);
        app.locale = QStringLiteral("ru");
        h->container.set(state::appSettingProvider, app);
        h->window.show();
        QQuickItem *core = h->load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Settings/CoreSettingsView.qml")));
        QVERIFY2(core, qPrintable(h->warningText()));
        core->setSize(QSizeF(330, 2400));
        QTRY_VERIFY(h->findAll(QStringLiteral("listItemSubtitle")).size() >= 5);
        for (const QString &name : {QStringLiteral("listItemTitle"), QStringLiteral("listItemSubtitle")})
            for (QQuickItem *text : h->findAll(name))
                QVERIFY2(!text->property("truncated").toBool(), qPrintable(text->property("text").toString()));
        delete core;

        QQuickItem *bars = h->loadText("import QtQuick\nimport QtQuick.Controls\nimport Quorvel.Controls\n"
                                       "Item {\n"
                                       "    SheetScaffold { width: 300; height: 200; title: qsTrId(\"macosTunService\") }\n"
                                       "    CommonScaffold { y: 200; width: 250; height: 200; title: qsTrId(\"bypassDomain\")\n"
                                       "        actions: [ FilledButton { text: qsTrId(\"add\") } ] }\n"
                                       "}\n");
        QVERIFY2(bars, qPrintable(h->warningText()));
        for (const char *name : {"sheetTitle", "scaffoldTitle"}) {
            QQuickItem *title = h->find(QLatin1String(name));
            QVERIFY2(title, name);
            QTRY_VERIFY2(title->property("lineCount").toInt() == 2, name);
            QVERIFY2(!title->property("truncated").toBool(), name);
            const QQuickItem *bar = title->parentItem();
            QVERIFY2(title->y() >= 0 && title->y() + title->height() <= bar->height(), name);
        }
        delete bars;
        QVERIFY2(h->warnings.isEmpty(), qPrintable(h->warningText()));
    }

    void pagesLoadWithoutWarnings_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("theme") << QStringLiteral("ThemeView");
        QTest::newRow("about") << QStringLiteral("AboutView");
        QTest::newRow("developer") << QStringLiteral("DeveloperView");
        QTest::newRow("palette") << QStringLiteral("PaletteDialog");
        QTest::newRow("core") << QStringLiteral("CoreSettingsView");
        QTest::newRow("dns") << QStringLiteral("DnsView");
        QTest::newRow("advanced") << QStringLiteral("AdvancedConfigView");
        QTest::newRow("hotkeys") << QStringLiteral("HotkeyView");
        QTest::newRow("recorder") << QStringLiteral("HotkeyRecorderDialog");
        QTest::newRow("resources") << QStringLiteral("ResourcesView");
        QTest::newRow("ssids") << QStringLiteral("ExcludeSsidsView");
        QTest::newRow("ports") << QStringLiteral("PortsDialog");
        QTest::newRow("user agent") << QStringLiteral("UserAgentDialog");
        QTest::newRow("tun service") << QStringLiteral("TunServiceView");
    }
    void pagesLoadWithoutWarnings()
    {
        QFETCH(QString, file);
        h->window.show();
        const QUrl url(QStringLiteral("qrc:/Quorvel/Pages/Settings/%1.qml").arg(file));
        std::unique_ptr<QObject> dialog;
        if (file.endsWith(u"Dialog")) {
            // A popup: parented to the window as the dialogs' opener does.
            QQmlComponent component(&h->engine, url);
            dialog.reset(component.beginCreate(h->engine.rootContext()));
            QVERIFY2(dialog, qPrintable(component.errorString()));
            dialog->setProperty("parent", QVariant::fromValue<QObject *>(h->window.contentItem()));
            component.completeCreate();
            QMetaObject::invokeMethod(dialog.get(), "open");
        } else {
            QQuickItem *item = h->load(url);
            QVERIFY2(item, qPrintable(h->warningText()));
            item->setSize(QSizeF(h->window.width(), h->window.height()));
            if (file == u"ResourcesView") {
                // A file that is there shows its size and age; a missing
                // one an empty line of the same height, so every address
                // stands as far below its name.
                QTemporaryDir home;
                QFile present(QDir(home.path()).filePath(QStringLiteral("GEOIP.metadb")));
                QVERIFY(present.open(QIODevice::WriteOnly) && present.write("geo") == 3);
                present.close();
                auto *vm = item->findChild<ResourcesViewModel *>();
                QVERIFY(vm);
                vm->attach(&h->context, home.path());
                QQuickItem *there = nullptr;
                QQuickItem *missing = nullptr;
                QTRY_VERIFY((there = h->find("geo_MMDB")) && (missing = h->find("geo_ASN")));
                auto *thereInfo = qobject_cast<QQuickItem *>(test::UiHarness::findIn(there, "geoInfo"));
                auto *missingInfo = qobject_cast<QQuickItem *>(test::UiHarness::findIn(missing, "geoInfo"));
                QVERIFY(thereInfo && missingInfo);
                QTRY_VERIFY(thereInfo->property("text").toString().contains(QStringLiteral("  ·  ")));
                QCOMPARE(missingInfo->property("text").toString(), QString());
                QVERIFY(missingInfo->isVisible());
                QVERIFY(thereInfo->height() > 0);
                QCOMPARE(missingInfo->height(), thereInfo->height());
                QCOMPARE(missing->height(), there->height());
                // Its buttons stay.
                QVERIFY(h->find("geoEdit_ASN")->isVisible());
                QVERIFY(h->find("geoSync_ASN")->isVisible());
            }
            if (file == u"DeveloperView") {
                // The options stand on a card section: five rows while the
                // build is a pre-release (with the crash test), four after.
                QQuickItem *options = nullptr;
                QTRY_VERIFY((options = h->find("developerOptions")) && options->property("rowCount").toInt() == 5);
                h->global.showPreReleaseBanner = false;
                auto *vm = item->findChild<DeveloperViewModel *>();
                QVERIFY(vm);
                emit vm->changed();
                QTRY_COMPARE(options->property("rowCount").toInt(), 4);
            }
        }
        QCoreApplication::processEvents();
        QVERIFY2(h->warnings.isEmpty(), qPrintable(h->warningText()));
    }
};

QV_TEST_MAIN(TestSettingsPages)
#include "tst_settings_pages.moc"
