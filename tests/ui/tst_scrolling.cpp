// Every scrollable view moves under the mouse wheel and the keys, in the
// program's smallest window (680 x 580): the rule page's type picker and the
// proxy-group form, each reached as the user reaches them (the override
// sheet, then the list's sheet, then the editor's, stacked), the program's
// file picker alone and over a sheet, the dashboard and tools pages of the
// shell, the requests and logs pages and the bypass list's editor over the
// network settings, and the profiles page's floating button follows those
// moves. Real wheel events go to the window at a point over the view, real
// key presses to whatever holds the keyboard focus, as a user's do, with the
// pointer over the view or away from it (on a dialog's title, beside it).
#include "qml_harness.h"
#include "scoped_language.h"

#include "app/state/app_state_providers.h"
#include "app/state/db_providers.h"
#include "model/runtime.h"
#include "storage/daos.h"
#include "ui/shell/file_picker.h"

#include "coro_test.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPointingDevice>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <functional>
#include <tuple>
#include "test_main.h"

using namespace qv;
using namespace qv::test;

namespace {

constexpr qint64 kProfile = 1'765'700'000'321;

// One notch of a mouse wheel (`notches` < 0 scrolls down) at `scenePos`,
// where the pointer has moved first. Stamped with the time it is sent, as
// the window system stamps it: views work out their speed from the time
// between two events.
void wheelAt(QQuickWindow &window, QPointF scenePos, int notches)
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    QTest::mouseMove(&window, scenePos.toPoint());
    QWheelEvent event(scenePos, window.mapToGlobal(scenePos), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false, Qt::MouseEventNotSynthesized,
                      QPointingDevice::primaryPointingDevice());
    event.setTimestamp(quint64(1000 + clock.elapsed()));
    QGuiApplication::sendEvent(&window, &event);
}

double scrollTop(const QQuickItem *view)
{
    return view->property("contentY").toDouble() - view->property("originY").toDouble()
           + view->property("topMargin").toDouble();
}
double scrollEnd(const QQuickItem *view)
{
    return std::max(0.0, view->property("contentHeight").toDouble() + view->property("topMargin").toDouble()
                             + view->property("bottomMargin").toDouble() - view->height());
}
void toTop(QQuickItem *view)
{
    view->setProperty("contentY", view->property("originY").toDouble() - view->property("topMargin").toDouble());
}

// What is wrong with scrolling `view` (empty when nothing): the wheel over
// the middle of its visible part moves it down and back up, and so do Page
// Down, Page Up, Down, Up, End and Home, pressed with the pointer at
// `keysAt` when given (else still over the view). A list with the keyboard
// (`arrowsMoveTheRow`) moves its current row on Down and Up instead.
QString scrollFaults(QQuickWindow &window, QQuickItem *view, std::optional<QPointF> keysAt = {},
                     std::optional<QPointF> wheelPoint = {}, bool arrowsMoveTheRow = false)
{
    if (!view || !view->isVisible())
        return QStringLiteral("no view shown");
    if (scrollEnd(view) < 40)
        return QStringLiteral("nothing to scroll: %1 in %2").arg(view->property("contentHeight").toDouble()).arg(view->height());
    const QRectF shown = view->mapRectToScene(QRectF(0, 0, view->width(), view->height()))
                             .intersected(QRectF(0, 0, window.width(), window.height()));
    const QPointF middle = wheelPoint.value_or(shown.center());
    QStringList faults;
    const auto settle = [&] {
        if (!QTest::qWaitFor([&] { return !view->property("moving").toBool() && !view->property("flicking").toBool(); }))
            faults << QStringLiteral("the view does not come to rest");
    };
    toTop(view);
    settle();
    const double start = scrollTop(view);
    wheelAt(window, middle, -1);
    if (!QTest::qWaitFor([&] { return scrollTop(view) > start + 20; }, 2000))
        faults << QStringLiteral("the wheel does not scroll down");
    settle();
    const double down = scrollTop(view);
    wheelAt(window, middle, 2);
    if (!QTest::qWaitFor([&] { return scrollTop(view) < down - 10; }, 2000))
        faults << QStringLiteral("the wheel does not scroll up");
    settle();
    toTop(view);
    if (keysAt)
        QTest::mouseMove(&window, keysAt->toPoint());
    for (const auto &[key, forward, name] : {std::tuple{Qt::Key_PageDown, true, "Page Down"},
                                             std::tuple{Qt::Key_PageUp, false, "Page Up"},
                                             std::tuple{Qt::Key_Down, true, "Down"},
                                             std::tuple{Qt::Key_Up, false, "Up"},
                                             std::tuple{Qt::Key_End, true, "End"},
                                             std::tuple{Qt::Key_Home, false, "Home"}}) {
        settle();
        const double before = scrollTop(view);
        if (arrowsMoveTheRow && (key == Qt::Key_Down || key == Qt::Key_Up)) {
            const int row = view->property("currentIndex").toInt();
            QTest::keyClick(&window, key);
            if (view->property("currentIndex").toInt() != row + (forward ? 1 : -1))
                faults << QStringLiteral("%1 does not move the current row from %2").arg(QLatin1String(name)).arg(row);
            continue;
        }
        QTest::keyClick(&window, key);
        if (!QTest::qWaitFor([&] { return forward ? scrollTop(view) > before + 1 : scrollTop(view) < before - 1; }, 1000))
            faults << QStringLiteral("%1 does not scroll (%2 to %3)").arg(QLatin1String(name)).arg(before).arg(scrollTop(view));
    }
    return faults.join(u", ");
}

TrackerInfo request(int n)
{
    TrackerInfo t;
    t.id = QString::number(n);
    t.start = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
    t.metadata.network = QStringLiteral("tcp");
    t.metadata.host = QStringLiteral("host%1.example").arg(n);
    t.chains = {QStringLiteral("DIRECT")};
    return t;
}

void touch(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

} // namespace

class TestScrolling : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<UiHarness> m_ui;
    std::unique_ptr<AppDatabase> m_db;
    std::unique_ptr<state::DbProviders> m_p;
    state::Subscription m_groupsFeed;
    std::shared_ptr<FileDialogs> m_files;
    std::optional<QCoro::Task<std::optional<PickedFile>>> m_picking;

    void tap(QQuickItem *item)
    {
        QVERIFY(item);
        QTest::mouseClick(&m_ui->window, Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
    bool opened(const char *name) const
    {
        QObject *popup = m_ui->find<QObject>(QLatin1String(name));
        return popup && popup->property("opened").toBool();
    }

    // The shell in the program's smallest window with a profile that has a
    // proxy group, on `page`.
    void showShell(PageLabel page)
    {
        Profile profile;
        profile.id = kProfile;
        profile.label = QStringLiteral("P1");
        profile.overwriteType = OverwriteType::custom;
        runTask(m_db->profiles().put(profile));
        QTRY_COMPARE(m_ui->container.read(state::profilesProvider).size(), size_t(1));
        QVERIFY2(m_ui->showToolsAt(680), qPrintable(m_ui->warningText()));
        m_ui->window.resize(680, 580);
        QTRY_COMPARE(m_ui->container.read(state::viewSizeProvider).height, 580.0);
        m_ui->container.set(state::currentPageLabelProvider, page);
        m_ui->window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&m_ui->window));
    }

    // Whether the popup holding `item` (if any) has finished opening.
    static bool settled(const QQuickItem *item)
    {
        for (; item; item = item->parentItem())
            if (item->inherits("QQuickPopupItem"))
                return item->parent()->property("opened").toBool();
        return true;
    }
    QQuickItem *shownItem(const char *name)
    {
        QQuickItem *item = nullptr;
        const bool shown = QTest::qWaitFor([&] {
            item = m_ui->find(QLatin1String(name));
            return item && item->isVisible() && item->height() > 0 && settled(item);
        });
        return shown ? item : nullptr;
    }

    // Each opens its view the way the user reaches it and returns it.
    // The override page in its sheet, from the profile card's menu.
    QQuickItem *overrideSheet()
    {
        QQuickItem *card = shownItem("profileCard");
        if (!card || !QMetaObject::invokeMethod(card, "openOverride"))
            return nullptr;
        return shownItem("overridePage");
    }
    // A list of the custom override in a second sheet over the first.
    QQuickItem *customList(const char *row, const char *list)
    {
        QQuickItem *opener = overrideSheet() ? shownItem(row) : nullptr;
        if (!opener)
            return nullptr;
        tap(opener);
        return shownItem(list);
    }
    QQuickItem *ruleTypePicker()
    {
        QQuickItem *rules = customList("customRulesRow", "customRulesView");
        if (!rules || !QMetaObject::invokeMethod(rules, "openRule", Q_ARG(QVariant, QVariant())))
            return nullptr;
        QQuickItem *row = shownItem("ruleTypeRow");
        if (!row)
            return nullptr;
        tap(row);
        auto *stack = m_ui->find("ruleSheetStack");
        if (!QTest::qWaitFor([&] { return stack->property("depth").toInt() == 2 && !stack->property("busy").toBool(); }))
            return nullptr;
        return stack->property("currentItem").value<QQuickItem *>();
    }
    QQuickItem *groupForm()
    {
        ProxyGroup group;
        group.id = 7;
        group.name = QStringLiteral("Auto");
        if (!state::ProxyGroups(*m_p, kProfile).put(group))
            return nullptr;
        if (!QTest::qWaitFor([&] { return m_p->writesSettled() == m_p->writesStarted(); }))
            return nullptr;
        QQuickItem *groups = customList("customGroupsRow", "groupsView");
        QVariant editor;
        if (!groups || !QMetaObject::invokeMethod(groups, "openEditor", Q_RETURN_ARG(QVariant, editor),
                                                  Q_ARG(QVariant, QStringLiteral("7"))))
            return nullptr;
        if (!QTest::qWaitFor([&] { return opened("groupEditor"); }))
            return nullptr;
        QQuickItem *form = m_ui->find("groupFormScroller");
        if (!QTest::qWaitFor([&] { return form && form->isVisible() && !form->property("waiting").toBool(); }))
            return nullptr;
        return form;
    }
    // The rule dialog's type choice: the options dialog over the rule dialog
    // over the override sheet in its standard mode.
    QQuickItem *ruleTypeOptions()
    {
        if (!overrideSheet())
            return nullptr;
        for (const char *name : {"mode0", "addAddedRule", "ruleTypeButton"}) {
            QQuickItem *item = shownItem(name);
            if (!item)
                return nullptr;
            tap(item);
        }
        if (!QTest::qWaitFor([&] { return opened("optionsDialog"); }))
            return nullptr;
        return m_ui->find<QObject>(QStringLiteral("optionsDialog"))->property("contentItem").value<QQuickItem *>();
    }
    // The bypass list's editor, from the network page of the advanced
    // configuration on the tools page.
    QQuickItem *bypassList()
    {
        for (const char *name : {"advancedConfigItem", "advancedEntry_vpn_key", "bypassDomainItem"}) {
            QQuickItem *item = shownItem(name);
            if (!item)
                return nullptr;
            // Rows below the window's end are reached through their click.
            QMetaObject::invokeMethod(item, "clicked");
        }
        return shownItem("editorList");
    }
    // The ports dialog with all five ports shown, from the basic
    // configuration on the tools page, in a window low enough that they
    // do not all fit.
    QQuickItem *portsDialog()
    {
        m_ui->window.resize(680, 440);
        if (!QTest::qWaitFor([&] { return m_ui->container.read(state::viewSizeProvider).height == 440.0; }))
            return nullptr;
        for (const char *name : {"basicConfigItem", "portItem"}) {
            QQuickItem *item = shownItem(name);
            if (!item)
                return nullptr;
            QMetaObject::invokeMethod(item, "clicked");
        }
        if (!QTest::qWaitFor([&] { return opened("portsDialog"); }))
            return nullptr;
        QObject *dialog = m_ui->find<QObject>(QStringLiteral("portsDialog"));
        tap(m_ui->find("portsExpand"));
        return dialog->property("contentItem").value<QQuickItem *>();
    }
    // The proxies' style sheet, from the page's menu, in a window too low
    // for its options.
    QQuickItem *proxiesStyleList(QSize size = QSize(680, 420))
    {
        m_ui->window.resize(size);
        if (!QTest::qWaitFor([&] {
                const auto view = m_ui->container.read(state::viewSizeProvider);
                return view.height == size.height() && view.width == size.width();
            }))
            return nullptr;
        QQuickItem *menu = shownItem("proxiesMenuButton");
        if (!menu)
            return nullptr;
        tap(menu);
        QQuickItem *row = nullptr;
        if (!QTest::qWaitFor([&] {
                return (row = m_ui->find(QStringLiteral("menuItem_") + qtTrId("settings"))) && row->isVisible();
            }))
            return nullptr;
        tap(row);
        return shownItem("proxiesStyleList");
    }
    // A page's search opened and left again: its field, hidden, keeps the
    // keyboard focus.
    bool searchLeft(const char *pageName)
    {
        QQuickItem *page = shownItem(pageName);
        auto *search = page ? qobject_cast<QQuickItem *>(UiHarness::findIn(page, "scaffoldSearchButton")) : nullptr;
        if (!search)
            return false;
        tap(search);
        if (!QTest::qWaitFor([&] { return page->property("searching").toBool(); }))
            return false;
        QTest::keyClick(&m_ui->window, Qt::Key_Escape);
        return QTest::qWaitFor([&] { return !page->property("searching").toBool(); });
    }
    // The requests page with a long history, its search left.
    QQuickItem *requestsList()
    {
        for (int n = 1; n <= 60; ++n)
            state::addRequest(m_ui->container, request(n));
        QQuickItem *list = shownItem("requestsList");
        if (!QTest::qWaitFor([&] { return list && list->property("count").toInt() == 60; }))
            return nullptr;
        return searchLeft("requestsPage") ? list : nullptr;
    }
    QQuickItem *logsList()
    {
        for (int n = 1; n <= 60; ++n) {
            Log line;
            line.payload = QStringLiteral("line %1").arg(n);
            line.dateTime = QStringLiteral("2026-03-01 08:00:%1").arg(n % 60, 2, 10, QLatin1Char('0'));
            state::addLog(m_ui->container, line);
        }
        QQuickItem *list = shownItem("logsList");
        return QTest::qWaitFor([&] { return list && list->property("count").toInt() == 60; }) ? list : nullptr;
    }
    // The dashboard, reached after a search left on the requests page.
    QQuickItem *dashboardAfterSearch()
    {
        if (!searchLeft("requestsPage"))
            return nullptr;
        m_ui->container.set(state::currentPageLabelProvider, PageLabel::dashboard);
        return shownItem("dashboardScroller");
    }
    QQuickItem *filePickerList()
    {
        const QString folder = m_dir.filePath(QStringLiteral("downloads"));
        QDir().mkpath(folder);
        for (int i = 0; i < 40; ++i)
            touch(QStringLiteral("%1/profile-%2.yaml").arg(folder).arg(i, 2, 10, QLatin1Char('0')));
        m_files = QmlFilePicker::makeFileDialogs(&m_ui->engine, &m_ui->window,
                                                 [folder] { return std::optional<QString>(folder); });
        m_picking.emplace(m_files->pickFile());
        if (!QTest::qWaitFor([&] {
                QObject *picker = m_ui->engine.findChild<QObject *>(QStringLiteral("filePicker"));
                return picker && picker->property("opened").toBool();
            }))
            return nullptr;
        QQuickItem *list = m_ui->find("filePickerList");
        return QTest::qWaitFor([&] { return list && list->property("count").toInt() == 40; }) ? list : nullptr;
    }

private slots:
    void init()
    {
        m_ui = std::make_unique<UiHarness>();
        m_db = std::make_unique<AppDatabase>(
            m_dir.filePath(QStringLiteral("%1.sqlite").arg(QString::fromLatin1(QTest::currentDataTag()))));
        m_p = std::make_unique<state::DbProviders>(m_ui->container, *m_db);
        m_ui->container.setService<state::DbProviders>(m_p.get());
        m_groupsFeed = m_p->attachProxyGroups(kProfile);
    }
    void cleanup()
    {
        m_picking.reset();
        m_files.reset();
        m_groupsFeed.cancel();
        m_ui->container.setService<state::DbProviders>(nullptr);
        m_p.reset();
        m_db.reset();
        m_ui.reset();
    }

    void viewsScrollWithWheelAndKeys_data()
    {
        QTest::addColumn<int>("view");
        QTest::addColumn<int>("page");
        // Where the pointer is while the keys are pressed: 0 over the view,
        // 1 on the window's top left corner (beside a dialog, on the rail),
        // 2 on the title of the dialog holding the view, 3 over the view
        // with a passing notice showing above the page, 4 on the title of
        // the dialog or sheet holding the view, the wheel turned there too.
        QTest::addColumn<int>("pointer");
        QTest::newRow("rule types in stacked sheets") << 0 << int(PageLabel::profiles) << 0;
        QTest::newRow("rule types, pointer beside") << 0 << int(PageLabel::profiles) << 1;
        QTest::newRow("rule types, wheel on the sheet's title") << 0 << int(PageLabel::profiles) << 4;
        QTest::newRow("options, wheel on the dialog's title") << 6 << int(PageLabel::profiles) << 4;
        QTest::newRow("file picker, wheel on its title") << 2 << int(PageLabel::tools) << 4;
        QTest::newRow("ports, wheel on the dialog's title") << 11 << int(PageLabel::tools) << 4;
        QTest::newRow("proxies' style sheet") << 12 << int(PageLabel::proxies) << 0;
        QTest::newRow("proxy-group form over sheets") << 1 << int(PageLabel::profiles) << 0;
        QTest::newRow("file picker") << 2 << int(PageLabel::tools) << 0;
        QTest::newRow("file picker, pointer on its title") << 2 << int(PageLabel::tools) << 2;
        QTest::newRow("file picker, pointer beside") << 2 << int(PageLabel::tools) << 1;
        QTest::newRow("file picker over a sheet") << 5 << int(PageLabel::profiles) << 0;
        QTest::newRow("options over a dialog over a sheet") << 6 << int(PageLabel::profiles) << 0;
        QTest::newRow("dashboard") << 3 << int(PageLabel::dashboard) << 0;
        QTest::newRow("dashboard, pointer on the rail") << 3 << int(PageLabel::dashboard) << 1;
        QTest::newRow("dashboard after a search left") << 10 << int(PageLabel::requests) << 0;
        QTest::newRow("tools page") << 4 << int(PageLabel::tools) << 0;
        QTest::newRow("bypass list") << 7 << int(PageLabel::tools) << 0;
        QTest::newRow("bypass list, pointer beside") << 7 << int(PageLabel::tools) << 1;
        QTest::newRow("requests after a search left") << 8 << int(PageLabel::requests) << 0;
        QTest::newRow("logs") << 9 << int(PageLabel::logs) << 0;
        QTest::newRow("logs under a notice") << 9 << int(PageLabel::logs) << 3;
    }
    void viewsScrollWithWheelAndKeys()
    {
        QFETCH(int, view);
        QFETCH(int, page);
        QFETCH(int, pointer);
        AppSettingProps app = m_ui->container.read(state::appSettingProvider);
        app.openLogs = true;
        m_ui->container.set(state::appSettingProvider, app);
        showShell(PageLabel(page));
        const std::function<QQuickItem *()> openers[] = {
            [this] { return ruleTypePicker(); },
            [this] { return groupForm(); },
            [this] { return filePickerList(); },
            [this] { return m_ui->find("dashboardScroller"); },
            [this] { return m_ui->find("toolsList"); },
            [this] { return overrideSheet() ? filePickerList() : nullptr; },
            [this] { return ruleTypeOptions(); },
            [this] { return bypassList(); },
            [this] { return requestsList(); },
            [this] { return logsList(); },
            [this] { return dashboardAfterSearch(); },
            [this] { return portsDialog(); },
            [this] { return proxiesStyleList(); },
        };
        QQuickItem *scroller = openers[view]();
        QVERIFY2(scroller, qPrintable(m_ui->warningText()));
        QTRY_VERIFY(scroller->isVisible());
        // A page shows once built; its cards may still be laid out over
        // the next frames.
        QTRY_VERIFY(scrollEnd(scroller) >= 40);
        std::optional<QPointF> keysAt;
        if (pointer == 1)
            keysAt = QPointF(1, 1);
        if (pointer == 2) {
            QQuickItem *dialog = scroller;
            while (dialog && !dialog->inherits("QQuickPopupItem"))
                dialog = dialog->parentItem();
            const QList<QQuickItem *> titles = m_ui->findAll(QStringLiteral("dialogTitle"), dialog);
            QVERIFY(dialog && titles.size() == 1);
            QQuickItem *title = titles.first();
            // A file chosen first: the keys still only scroll.
            QTest::mouseClick(&m_ui->window, Qt::LeftButton, {},
                              scroller->mapToScene(QPointF(scroller->width() / 2, 20)).toPoint());
            keysAt = title->mapToScene(QPointF(title->width() / 2, title->height() / 2));
        }
        std::optional<QPointF> wheelPoint;
        if (pointer == 4) {
            // The nearest title above the view: its dialog's, or its sheet's bar.
            QQuickItem *title = nullptr;
            for (QQuickItem *holder = scroller->parentItem(); holder && !title; holder = holder->parentItem()) {
                for (const char *name : {"dialogTitle", "sheetTitle", "scaffoldTitle"}) {
                    for (QQuickItem *found : m_ui->findAll(QLatin1String(name), holder)) {
                        if (found->isVisible() && found->width() > 0) {
                            title = found;
                            break;
                        }
                    }
                    if (title)
                        break;
                }
            }
            QVERIFY(title);
            keysAt = title->mapToScene(QPointF(title->width() / 2, title->height() / 2));
            wheelPoint = keysAt;
        }
        if (pointer == 3) {
            m_ui->context.showCommonMessage(QStringLiteral("dial failed"));
            QTRY_VERIFY(m_ui->find("overlayCard") && m_ui->find("overlayCard")->isVisible());
        }
        // The file picker opens with the keyboard on its list: Down and Up
        // move its current row, the other keys scroll.
        const bool picker = scroller->objectName() == u"filePickerList";
        if (picker)
            QTRY_VERIFY(scroller->hasActiveFocus());
        const QString faults = scrollFaults(m_ui->window, scroller, keysAt, wheelPoint, picker);
        QVERIFY2(faults.isEmpty(), qPrintable(faults));
    }

    // In the compact layout the proxies' settings rise as a bottom sheet as
    // high as their options need (up to its limit): the sheet took its
    // height from the list filling it, and stayed a strip of 75 px.
    void proxiesSettingsRiseWholeAtCompactWidth()
    {
        showShell(PageLabel::proxies);
        QQuickItem *list = proxiesStyleList(QSize(560, 580));
        QVERIFY2(list, qPrintable(m_ui->warningText()));
        auto *sheet = m_ui->find<QObject>(QStringLiteral("bottomSheet"));
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->property("opened").toBool());
        QTRY_VERIFY2(list->height() > 200, qPrintable(QString::number(list->height())));
        QVERIFY2(m_ui->warnings.isEmpty(), qPrintable(m_ui->warningText()));
    }

    // At the compact width the override page rises as a bottom sheet lower
    // than its content (the Japanese mode description takes more lines):
    // its list scrolls inside the sheet, and the last row (the custom
    // rules, "ルール") comes into the window under the wheel, also once the
    // window is widened under the open sheet.
    void overrideRowsReachableInALowSheet()
    {
        test::ScopedLanguage japanese(QStringLiteral("ja"));
        showShell(PageLabel::profiles);
        QQuickItem *page = nullptr;
        for (const int width : {560, 680}) {
            m_ui->window.resize(width, 580);
            QTRY_COMPARE(m_ui->container.read(state::viewSizeProvider).width, double(width));
            if (!page) {
                page = overrideSheet();
                QVERIFY2(page, qPrintable(m_ui->warningText()));
                QVERIFY(opened("bottomSheet"));
            }
            QQuickItem *scroller = m_ui->find("overrideScroller");
            QQuickItem *row = m_ui->find("customRulesRow");
            QVERIFY(scroller && row);
            toTop(scroller);
            const auto sceneRect = [](QQuickItem *item) { return item->mapRectToScene(item->boundingRect()); };
            // The list ends inside the window; its content is taller.
            QTRY_VERIFY2(sceneRect(scroller).bottom() <= m_ui->window.height() + 0.5,
                         qPrintable(QString::number(sceneRect(scroller).bottom())));
            const auto reached = [&] { return sceneRect(row).bottom() <= sceneRect(scroller).bottom() + 0.5; };
            QVERIFY(!reached() || width > 560);
            const QPointF over = sceneRect(scroller).center();
            for (int notch = 0; notch < 40 && !reached(); ++notch) {
                wheelAt(m_ui->window, over, -1);
                QTest::qWaitFor(reached, 100);
            }
            QVERIFY2(reached(), qPrintable(QStringLiteral("row ends at %1, list at %2")
                                               .arg(sceneRect(row).bottom())
                                               .arg(sceneRect(scroller).bottom())));
        }
        QVERIFY2(m_ui->warnings.isEmpty(), qPrintable(m_ui->warningText()));
    }

    // The profiles page's add button hides while the list moves down under
    // the wheel and comes back when it moves up; a list too short to move
    // keeps it, and so does a list that becomes too short while it is hidden.
    void floatingButtonFollowsRealScrolls_data()
    {
        QTest::addColumn<int>("profiles");
        QTest::newRow("two cards, nothing to scroll") << 2;
        QTest::newRow("twelve cards") << 12;
    }
    void floatingButtonFollowsRealScrolls()
    {
        QFETCH(int, profiles);
        showShell(PageLabel::profiles);
        for (int i = 1; i < profiles; ++i) {
            Profile more;
            more.id = kProfile + i;
            more.label = QStringLiteral("P%1").arg(i + 1);
            runTask(m_db->profiles().put(more));
        }
        QQuickItem *list = nullptr;
        QTRY_VERIFY((list = m_ui->find("profilesScroller")) && list->isVisible());
        QTRY_COMPARE(int(m_ui->container.read(state::profilesProvider).size()), profiles);
        QQuickItem *add = nullptr;
        QTRY_VERIFY((add = m_ui->find("addProfileButton")) && add->isVisible());
        const QPointF middle = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
        const auto settle = [&] { return QTest::qWaitFor([&] { return !list->property("moving").toBool(); }); };
        const bool scrolls = profiles > 4;
        QTRY_COMPARE(scrollEnd(list) > 0, scrolls); // the cards are laid out

        wheelAt(m_ui->window, middle, -1);
        QVERIFY(settle());
        QCOMPARE(scrollTop(list) > 0, scrolls);
        QCOMPARE(add->isVisible(), !scrolls);
        wheelAt(m_ui->window, middle, 1);
        QTRY_VERIFY(add->isVisible());
        QVERIFY(settle());
        if (!scrolls)
            return;

        wheelAt(m_ui->window, middle, -1);
        QVERIFY(settle());
        QVERIFY(!add->isVisible());
        for (int i = 2; i < profiles; ++i)
            runTask(m_db->profiles().remove(kProfile + i));
        QTRY_COMPARE(scrollEnd(list), 0.0);
        QTRY_VERIFY(add->isVisible());
    }
};

QV_TEST_MAIN(TestScrolling)
#include "tst_scrolling.moc"
