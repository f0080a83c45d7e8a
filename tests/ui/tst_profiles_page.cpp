// The profiles page over a real container: the cards follow the profile
// list, a tap makes a profile current, the bar's actions only show with
// profiles; and the page's pure parts (URL check, columns, row changes).
#include "qml_harness.h"

#include "model/l10n/catalogue_translator.h"

#include "app/actions/profiles_action.h"
#include "app/state/app_state_providers.h"
#include "app/state/db_providers.h"
#include "app/state/settings_providers.h"
#include "model/messages.h"
#include "model/profile_config.h"
#include "net/http_client.h"
#include "net/profile_download.h"
#include "ui/pages/profiles/edit_profile_view_model.h"
#include "ui/pages/profiles/profiles_view_model.h"
#include "ui/controls/text_field_model.h"
#include "ui/shell/dialog_presenter.h"
#include "storage/daos.h"

#include "../app/recording_dialogs.h"
#include "coro_test.h"
#include "fake_file_picker.h"
#include "file_bytes.h"
#include "scoped_language.h"
#include "model/timer_source.h"
#include "ui/shell/overlay_model.h"

#include <QJSValue>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <functional>
#include <QTest>
#include "test_main.h"

using namespace qv;
using namespace qv::test;

namespace {

Profile profile(qint64 id, const QString &label, const QString &url = {})
{
    Profile p;
    p.id = id;
    p.label = label;
    p.url = url;
    return p;
}

SubscriptionInfo quota(qint64 used, qint64 total)
{
    SubscriptionInfo info;
    info.download = used;
    info.total = total;
    return info;
}

void clickShown(QQuickWindow &window, QQuickItem *item)
{
    QVERIFY(item);
    QTest::mouseClick(&window, Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

QList<qint64> modelIds(const ProfileListModel &model)
{
    QList<qint64> ids;
    for (const auto &row : model.rows())
        ids << row.id;
    return ids;
}

// The reorder sheet over `vm` in a shown window 400 wide and `height` high;
// its list, or null.
QQuickItem *showReorderList(UiHarness &ui, ProfilesViewModel &vm, int height)
{
    QQuickItem *host = ui.loadText(QStringLiteral("import QtQuick\nimport Quorvel.Pages.Profiles\n"
                                                  "Item { width: 400; height: %1; property var vm\n"
                                                  "  ReorderProfilesSheet { anchors.fill: parent; viewModel: vm } }")
                                       .arg(height)
                                       .toUtf8(),
                                   {{"vm", QVariant::fromValue<QObject *>(&vm)}});
    if (!host)
        return nullptr;
    ui.window.resize(400, height);
    ui.window.show();
    if (!QTest::qWaitForWindowExposed(&ui.window))
        return nullptr;
    return qobject_cast<QQuickItem *>(UiHarness::findIn(host, QStringLiteral("reorderList")));
}

// The reorder list's row at `index`, once made.
QQuickItem *reorderRowAt(QQuickItem *list, int index)
{
    for (QQuickItem *row : list->property("contentItem").value<QQuickItem *>()->childItems())
        if (row->objectName() == u"profileReorderRow" && row->property("index").toInt() == index)
            return row;
    return nullptr;
}

} // namespace

// Whether a sheet's backdrop had settled each time its editor's text came.
class SettledAtText : public QObject {
    Q_OBJECT
public:
    explicit SettledAtText(QObject *barrier) : m_barrier(barrier) {}
    QList<bool> seen;
public slots:
    void textTaken() { seen << m_barrier->property("settled").toBool(); }

private:
    QObject *m_barrier;
};

// Profiles stored as the pages meet them: each in a database with a file of
// its own in a temporary folder, and the profiles action over them, set in
// `ui`'s container until this goes.
struct StoredProfiles {
    StoredProfiles(UiHarness &harness, const std::vector<Profile> &profiles) : ui(harness)
    {
        QDir().mkpath(dir.filePath(QStringLiteral("profiles")));
        db = std::make_unique<AppDatabase>(dir.filePath(QStringLiteral("database.sqlite")));
        for (const Profile &each : profiles) {
            runTask(db->profiles().put(each));
            QFile file(pathOf(each.id));
            if (file.open(QIODevice::WriteOnly))
                file.write("mixed-port: 7890\n");
        }
        providers = std::make_unique<state::DbProviders>(ui.container, *db);
        ui.container.setService<state::DbProviders>(providers.get());
        action = std::make_unique<ProfilesAction>(ui.global, *providers, downloader);
        ProfileRemovalHooks removal;
        removal.profilePath = [this](qint64 id) { return pathOf(id); };
        action->setRemovalHooks(removal);
        ui.container.setService<ProfilesAction>(action.get());
    }
    ~StoredProfiles()
    {
        ui.container.setService<ProfilesAction>(nullptr);
        ui.container.setService<state::DbProviders>(nullptr);
    }
    StoredProfiles(const StoredProfiles &) = delete;
    StoredProfiles &operator=(const StoredProfiles &) = delete;
    [[nodiscard]] QString pathOf(qint64 id) const { return dir.filePath(QStringLiteral("profiles/%1.yaml").arg(id)); }

    UiHarness &ui;
    QTemporaryDir dir;
    std::unique_ptr<AppDatabase> db;
    std::unique_ptr<state::DbProviders> providers;
    HttpClient client;
    ProfileDownloader downloader{client, ProfileFiles{}};
    std::unique_ptr<ProfilesAction> action;
};

// Profile 1's edit page in a window of `size`, the layout's size too; none
// when it could not be shown.
QQuickItem *showEditPage(UiHarness &ui, QSize size)
{
    ui.container.set(state::viewSizeProvider, ViewSize{double(size.width()), double(size.height())});
    ui.container.set(state::profilesProvider, std::vector<Profile>{profile(1, "First")});
    ui.window.resize(size);
    QQuickItem *page = ui.load(QUrl("qrc:/Quorvel/Pages/Profiles/EditProfilePage.qml"), {{"profileId", 1}});
    if (!page)
        return nullptr;
    page->setSize(QSizeF(size));
    ui.window.show();
    return QTest::qWaitForWindowExposed(&ui.window) ? page : nullptr;
}

// `url` at `size` in the shown and active window, for the keys; none when
// it could not be loaded.
QQuickItem *showActive(UiHarness &ui, const QUrl &url, QSizeF size, const QVariantMap &properties = {})
{
    QQuickItem *page = ui.load(url, properties);
    if (!page)
        return nullptr;
    page->setSize(size);
    ui.window.show();
    ui.window.requestActivate();
    return QTest::qWaitForWindowActive(&ui.window) ? page : nullptr;
}

// The add sheet's URL dialog, open in the active window; none when it
// could not be shown.
QObject *openUrlDialog(UiHarness &ui, ProfilesViewModel &vm)
{
    vm.attach(&ui.context);
    if (!showActive(ui, QUrl("qrc:/Quorvel/Pages/Profiles/AddProfileSheet.qml"), QSizeF(400, 400),
                    {{"viewModel", QVariant::fromValue<QObject *>(&vm)}})
        || !QMetaObject::invokeMethod(ui.find("addFromUrl"), "tapped"))
        return nullptr;
    QObject *dialog = nullptr;
    const auto open = [&] { return (dialog = ui.find<QObject>("inputDialog")) && dialog->property("opened").toBool(); };
    return QTest::qWaitFor(open) ? dialog : nullptr;
}

class TestProfilesPage : public QObject {
    Q_OBJECT

private slots:
    // The texts as the program shows them: the pages read the catalogue
    // through qsTrId.
    void initTestCase() { QCoreApplication::installTranslator(new CatalogueTranslator(qApp)); }
    void urlCheck_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        const QString empty = Messages::format("emptyTip", {QString()}).trimmed();
        const QString notUrl = Messages::format("urlTip", {QString()}).trimmed();
        QTest::newRow("ftp with host") << "ftp://example.org/sub.yaml" << QString();
        QTest::newRow("https") << "https://example.org/s?token=1" << QString();
        QTest::newRow("no scheme") << "example.org/sub.yaml" << notUrl;
        QTest::newRow("no host") << "https://" << notUrl;
        QTest::newRow("other scheme") << "file:///etc/passwd" << notUrl;
        QTest::newRow("blank around") << " https://example.org " << notUrl;
        QTest::newRow("empty") << "" << empty;
    }
    void urlCheck()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        QCOMPARE(profileUrlError(text), error);
        QVERIFY(!profileUrlError("").isEmpty());
        QCOMPARE(profileUrlError("").contains("{"), false);
    }

    // The edit form's checks: 0 minutes is an interval, letters are not.
    void editChecks()
    {
        QCOMPARE(profileNameError(""), Messages::text("profileNameNullValidationDesc"));
        QCOMPARE(profileNameError("Home"), QString());
        QCOMPARE(profileEditUrlError(""), Messages::text("profileUrlNullValidationDesc"));
        QCOMPARE(profileEditUrlError("https://"), Messages::text("profileUrlInvalidValidationDesc"));
        QCOMPARE(profileEditUrlError("ftp://e.org/a"), QString());
        QCOMPARE(profileIntervalError(""), Messages::text("profileAutoUpdateIntervalNullValidationDesc"));
        QCOMPARE(profileIntervalError("0"), QString());
        QCOMPARE(profileIntervalError("12x"), Messages::text("profileAutoUpdateIntervalInvalidValidationDesc"));
        const QDateTime now = QDateTime::currentDateTime();
        QVERIFY(profileFileText(2048, now, now).startsWith("2KB  ·  "));
    }

    // Cards across follow the content width (the window less the
    // navigation), one per 280 px and at least one.
    void columnsAndMoves()
    {
        UiHarness ui;
        ProfilesViewModel vm;
        vm.attach(&ui.context);
        QSignalSpy changed(&vm, &ProfilesViewModel::columnsChanged);
        const struct {
            double window, side;
            int columns;
        } rows[] = {{0, 0, 1}, {360, 81, 1}, {680, 80, 2}, {671, 80, 2}, {1280, 80, 4}, {1200, 80, 4}, {1199, 80, 3}};
        for (const auto &r : rows) {
            ui.container.set(state::viewSizeProvider, ViewSize{r.window, 600});
            ui.container.set(state::sideWidthProvider, r.side);
            QCOMPARE(vm.columns(), r.columns);
        }
        QVERIFY(changed.size() >= 3);
        QCOMPARE(movedIds({"1", "2", "3"}, 0, 2), (QStringList{"2", "3", "1"}));
        QCOMPARE(movedIds({"1", "2", "3"}, 2, 0), (QStringList{"3", "1", "2"}));
        QCOMPARE(movedIds({"1", "2", "3"}, 1, 5), (QStringList{"1", "2", "3"}));
    }

    // Changes reach views row by row: a reorder moves, a new profile is
    // inserted, an edit changes its row; nothing resets the model.
    void rowsChangeOneByOne()
    {
        ProfileListModel model;
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        const auto rows = [](std::vector<Profile> list) {
            std::vector<ProfileListModel::Row> out;
            for (const auto &p : list)
                out.push_back(profileRow(p, false));
            return out;
        };
        model.setRows(rows({profile(1, "a"), profile(2, "b"), profile(3, "c")}));
        QCOMPARE(inserts.size(), 3);
        model.setRows(rows({profile(3, "c"), profile(1, "a"), profile(2, "b")}));
        QCOMPARE(modelIds(model), (QList<qint64>{3, 1, 2}));
        QCOMPARE(moves.size(), 1);
        model.setRows(rows({profile(3, "c"), profile(4, "d"), profile(2, "B")}));
        QCOMPARE(modelIds(model), (QList<qint64>{3, 4, 2}));
        QCOMPARE(removes.size(), 1);
        QCOMPARE(inserts.size(), 4);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(model.rows()[2].label, QString("B"));
        QCOMPARE(resets.size(), 0);
    }

    // Blank labels show the id; only URL profiles carry a subscription line.
    void cardRows()
    {
        Profile blank = profile(42, "  ");
        QCOMPARE(profileRow(blank, false).label, QString("42"));
        Profile sub = profile(7, "Home", "https://example.org/sub");
        sub.subscriptionInfo = quota(1024, 1024 * 1024);
        const auto row = profileRow(sub, true);
        QVERIFY(row.isUrl);
        QVERIFY(row.updating);
        QCOMPARE(row.subscription, sub.subscriptionInfo);
        Profile file = sub;
        file.url.clear();
        QCOMPARE(profileRow(file, false).subscription, std::nullopt);
    }

    // The page over the list: one card per profile, a tap selects (its badge
    // clear of the card's menu), the bar's buttons only with profiles, the
    // empty text without.
    void pageFollowsTheList()
    {
        UiHarness ui;
        Profile subscribed = profile(2, "", "https://e.org/s");
        subscribed.subscriptionInfo = quota(1024, 1024 * 1024);
        subscribed.lastUpdateDate = QDateTime::currentDateTime();
        ui.container.set(state::profilesProvider, std::vector<Profile>{profile(1, "First"), subscribed});
        QQuickItem *page = ui.load(QUrl("qrc:/Quorvel/Pages/Profiles/ProfilesPage.qml"));
        QVERIFY2(page, qPrintable(ui.warningText()));
        page->setSize(QSizeF(800, 600));
        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        QTRY_VERIFY(ui.find("profileCard"));
        const auto cards = [&] {
            QList<QQuickItem *> found;
            std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
                if (item->objectName() == "profileCard" && item->isVisible())
                    found << item;
                for (QQuickItem *child : item->childItems())
                    walk(child);
            };
            walk(ui.window.contentItem());
            return found;
        };
        QTRY_COMPARE(cards().size(), 2);
        QVERIFY(ui.find("updateAllButton")->isVisible());
        QQuickItem *second = cards()[1]->property("profileId").toLongLong() == 2 ? cards()[1] : cards()[0];
        QTRY_VERIFY(second->width() > 0 && second->height() > 0);
        // The URL profile's card shows its quota line; the file profile's none.
        QQuickItem *first = second == cards()[1] ? cards()[0] : cards()[1];
        auto *line = qobject_cast<QQuickItem *>(UiHarness::findIn(second, "subscriptionInfoLine"));
        QVERIFY(line && line->isVisible() && line->height() > 0);
        // qsTrId in the view, as the language switch answers it.
        QCOMPARE(line->property("text").toString(), QString("1KB / 1MB · %1").arg(qtTrId("infiniteTime")));
        QVERIFY(!UiHarness::findIn(first, "subscriptionInfoLine")->property("visible").toBool());
        // A profile never updated shows no time; an updated one its age.
        QCOMPARE(UiHarness::findIn(first, "lastUpdateLabel")->property("text").toString(), QString());
        QCOMPARE(UiHarness::findIn(second, "lastUpdateLabel")->property("text").toString(), Messages::text("justNow"));
        QTest::mouseClick(&ui.window, Qt::LeftButton, {},
                          second->mapToScene(QPointF(second->width() / 4, second->height() / 2)).toPoint());
        QTRY_COMPARE(ui.container.read(state::currentProfileIdProvider), std::optional<qint64>(2));
        QTRY_VERIFY(second->property("selected").toBool());
        // On the selected card the quota bar's empty part keeps a colour of
        // its own, not the card's.
        const auto cardColor = [&](const char *role) {
            const QVariant colors = second->property("colors");
            return colors.canConvert<QJSValue>() ? colors.value<QJSValue>().property(role).toVariant().value<QColor>()
                                                 : colors.toMap().value(role).value<QColor>();
        };
        auto *track = qobject_cast<QQuickItem *>(UiHarness::findIn(second, "subscriptionTrack"));
        QVERIFY(track);
        QCOMPARE(track->property("color").value<QColor>(), cardColor("track"));
        QVERIFY(cardColor("track") != cardColor("background"));
        // The selected badge leaves the menu button free, on the short card
        // of a file profile too.
        QTest::mouseClick(&ui.window, Qt::LeftButton, {},
                          first->mapToScene(QPointF(first->width() / 4, first->height() / 2)).toPoint());
        QTRY_VERIFY(first->property("selected").toBool());
        QQuickItem *badge = nullptr;
        QTRY_VERIFY((badge = qobject_cast<QQuickItem *>(UiHarness::findIn(first, "selectedBadge"))));
        auto *menu = qobject_cast<QQuickItem *>(UiHarness::findIn(first, "profileMenuButton"));
        QVERIFY(menu);
        QVERIFY(!badge->mapRectToScene(QRectF(0, 0, badge->width(), badge->height()))
                     .intersects(menu->mapRectToScene(QRectF(0, 0, menu->width(), menu->height()))));

        ui.container.set(state::profilesProvider, std::vector<Profile>{});
        QTRY_COMPARE(cards().size(), 0);
        QVERIFY(!ui.find("updateAllButton")->isVisible());
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // A saved new order moves the cards at once, without a resize.
    void savedOrderMovesTheCards()
    {
        QTemporaryDir dir;
        AppDatabase db(dir.filePath(QStringLiteral("database.sqlite")));
        for (qint64 id : {1, 2, 3})
            runTask(db.profiles().put(profile(id, QStringLiteral("P%1").arg(id))));
        UiHarness ui;
        state::DbProviders providers(ui.container, db);
        ui.container.setService<state::DbProviders>(&providers);
        QTRY_COMPARE(ui.container.read(state::profilesProvider).size(), size_t(3));
        QQuickItem *page = ui.load(QUrl("qrc:/Quorvel/Pages/Profiles/ProfilesPage.qml"));
        QVERIFY2(page, qPrintable(ui.warningText()));
        page->setSize(QSizeF(800, 600));
        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        // Labels of the cards in reading order (rows, then columns).
        const auto shown = [&] {
            QList<std::pair<QPointF, QString>> at;
            for (const char *label : {"P1", "P2", "P3"})
                if (QQuickItem *card = ui.findWith("profileCard", "label", QString::fromLatin1(label)))
                    at.push_back({card->mapToScene(QPointF(0, 0)), card->property("label").toString()});
            std::sort(at.begin(), at.end(), [](const auto &a, const auto &b) {
                return a.first.y() != b.first.y() ? a.first.y() < b.first.y() : a.first.x() < b.first.x();
            });
            QStringList labels;
            for (const auto &[pos, label] : at)
                labels << label;
            return labels;
        };
        QTRY_COMPARE(shown(), (QStringList{"P1", "P2", "P3"}));
        auto *vm = qobject_cast<ProfilesViewModel *>(
            ui.findWith("profileCard", "label", QStringLiteral("P1"))->property("viewModel").value<QObject *>());
        QVERIFY(vm);
        vm->reorder({"3", "1", "2"});
        QTRY_COMPARE(shown(), (QStringList{"P3", "P1", "P2"}));
        QTRY_COMPARE(runTask(db.profiles().all().get()).front().id, qint64(3));
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // Every id a profile has reaches the page and comes back whole: ids a
    // JavaScript number cannot tell apart (made in one batch) and the
    // managed profile's -1. The card of one profile selects, previews,
    // edits, exports, reorders and (after its question) deletes that
    // profile, in the database and its file too.
    void cardsActOnTheirOwnProfile_data()
    {
        QTest::addColumn<qint64>("home");
        QTest::addColumn<qint64>("work");
        const qint64 base = (newTimeBasedId() & ~qint64(0xFFF)) + 1;
        QTest::newRow("ids above 2^53") << base << base + 1;
        QTest::newRow("the managed profile") << base << kManagedProfileId;
    }
    void cardsActOnTheirOwnProfile()
    {
        QFETCH(qint64, home);
        QFETCH(qint64, work);
        if (work > 0)
            QCOMPARE(double(home), double(work));
        QTemporaryDir dir;
        const auto pathOf = [&dir](qint64 id) { return dir.filePath(QStringLiteral("profiles/%1.yaml").arg(id)); };
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("profiles"))));
        for (const auto &[id, text] : {std::pair{home, "home: 1\n"}, std::pair{work, "work: 1\n"}}) {
            QFile file(pathOf(id));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text);
        }
        AppDatabase db(dir.filePath(QStringLiteral("database.sqlite")));
        runTask(db.profiles().put(profile(home, "Home")));
        runTask(db.profiles().put(profile(work, "Work")));
        UiHarness ui;
        auto dialogs = std::make_shared<RecordingDialogs>();
        ui.global.setDialogs(dialogs);
        state::DbProviders providers(ui.container, db);
        ui.container.setService<state::DbProviders>(&providers);
        HttpClient client;
        ProfileDownloader downloader(client, ProfileFiles{});
        ProfilesAction action(ui.global, providers, downloader);
        ProfileRemovalHooks removal;
        removal.profilePath = pathOf;
        action.setRemovalHooks(removal);
        FakePicker picker;
        picker.savePath = dir.filePath(QStringLiteral("exported.yaml"));
        action.setFileDialogs(std::make_shared<FileDialogs>(picker));
        ui.container.setService<ProfilesAction>(&action);
        QTRY_COMPARE(ui.container.read(state::profilesProvider).size(), size_t(2));

        QQuickItem *page = showActive(ui, QUrl("qrc:/Quorvel/Pages/Profiles/ProfilesPage.qml"), QSizeF(800, 600));
        QVERIFY2(page, qPrintable(ui.warningText()));
        QQuickItem *workCard = nullptr;
        QTRY_VERIFY((workCard = ui.findWith("profileCard", "label", QStringLiteral("Work"))) && workCard->width() > 0);
        QCOMPARE(workCard->property("profileId").toString(), QString::number(work));
        QQuickItem *homeCard = ui.findWith("profileCard", "label", QStringLiteral("Home"));
        QVERIFY(homeCard);
        QTest::mouseClick(&ui.window, Qt::LeftButton, {},
                          workCard->mapToScene(QPointF(workCard->width() / 4, workCard->height() / 2)).toPoint());
        QTRY_COMPARE(ui.container.read(state::currentProfileIdProvider), std::optional<qint64>(work));
        QTRY_VERIFY(workCard->property("selected").toBool());
        QVERIFY(!homeCard->property("selected").toBool());
        const auto run = [](QQuickItem *card, const char *item) {
            return !card->findChild<QObject *>(QLatin1String(item))->property("action").value<QJSValue>().call().isError();
        };

        // The preview of Work takes Work's configuration, not Home's.
        auto *vm = qobject_cast<ProfilesViewModel *>(workCard->property("viewModel").value<QObject *>());
        QVERIFY(vm);
        QVERIFY(run(workCard, "previewItem"));
        QPointer<QQuickItem> preview;
        QTRY_VERIFY((preview = ui.find("profilePreview")));
        emit vm->previewReady(QString::number(home), QStringLiteral("home: 1\n"));
        QCOMPARE(preview->property("text").toString(), QString());
        emit vm->previewReady(QString::number(work), QStringLiteral("work: 1\n"));
        QCOMPARE(preview->property("text").toString(), QStringLiteral("work: 1\n"));
        // A sheet still opening takes no close.
        QPointer<QObject> sheet = UiHarness::findIn(page, "sideSheet");
        if (!sheet)
            sheet = UiHarness::findIn(page, "bottomSheet");
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->property("opened").toBool());
        QTest::keyClick(&ui.window, Qt::Key_Escape);
        QTRY_VERIFY(!sheet || !sheet->property("visible").toBool());

        // Edit opens Work's form.
        QVERIFY(run(workCard, "editItem"));
        QQuickItem *edit = nullptr;
        QTRY_VERIFY((edit = ui.find("editProfilePage")) && edit->isVisible());
        QCOMPARE(edit->property("profileId").toString(), QString::number(work));
        QTRY_COMPARE(UiHarness::findIn(edit, "profileNameField")->property("text").toString(), QStringLiteral("Work"));

        // Export offers Work's file under Work's name.
        QVERIFY(run(workCard, "exportItem"));
        QTRY_COMPARE(picker.offeredNames, QStringList{QStringLiteral("Work")});
        QTRY_COMPARE(fileBytes(*picker.savePath), QByteArray("work: 1\n"));

        // The reorder sheet's calls keep each id and label apart and store
        // the order.
        const QStringList ids = vm->profileIds();
        QCOMPARE(ids.size(), 2);
        QCOMPARE(vm->labelOf(QString::number(work)), QStringLiteral("Work"));
        const int from = int(ids.indexOf(QString::number(work)));
        QVERIFY(from >= 0);
        const QStringList moved = vm->moved(ids, from, 1 - from);
        QCOMPARE(moved.at(1 - from), QString::number(work));
        QCOMPARE(vm->labelOf(moved.at(from)), QStringLiteral("Home"));
        vm->reorder(moved);
        QTRY_COMPARE(runTask(db.profiles().all().get()).at(size_t(1 - from)).id, work);

        // Delete asks first, then takes Work alone: its row and its file.
        QVERIFY(run(workCard, "deleteItem"));
        QTRY_VERIFY(!findById(runTask(db.profiles().all().get()), work));
        QCOMPARE(dialogs->dialogs, QStringList{Messages::text("tip") + u'|'
                                               + Messages::format("deleteTip", {Messages::text("profile")})});
        QVERIFY(findById(runTask(db.profiles().all().get()), home));
        QTRY_VERIFY(!QFile::exists(pathOf(work)));
        QVERIFY(QFile::exists(pathOf(home)));
        QCOMPARE(ui.container.read(state::currentProfileIdProvider), std::optional<qint64>(home));
        QCOMPARE(providers.writesFailed(), quint64(0));
        ui.container.setService<ProfilesAction>(nullptr);
        ui.container.setService<state::DbProviders>(nullptr);
        delete page;
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // A profile's Delete asked from the keyboard alone: Tab to the card's
    // menu button, Return, Tab down to Delete, Return. Escape or Cancel
    // answer the question, the profile stays, and the keyboard is back on
    // the menu button, showing its focus.
    void deleteQuestionGivesTheKeyboardBack_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Escape") << int(Qt::Key_Escape);
        QTest::newRow("Cancel") << int(Qt::Key_Space);
    }
    void deleteQuestionGivesTheKeyboardBack()
    {
        QFETCH(int, key);
        UiHarness ui;
        StoredProfiles store(ui, {profile(1, "Office")});
        ui.global.setDialogs(std::make_shared<QmlDialogPresenter>(&ui.engine, ui.window.contentItem(), nullptr));
        QTRY_COMPARE(ui.container.read(state::profilesProvider).size(), size_t(1));
        QQuickItem *page = showActive(ui, QUrl("qrc:/Quorvel/Pages/Profiles/ProfilesPage.qml"), QSizeF(800, 600));
        QVERIFY2(page, qPrintable(ui.warningText()));
        QQuickItem *card = nullptr;
        QTRY_VERIFY((card = ui.findWith("profileCard", "label", QStringLiteral("Office"))) && card->width() > 0);
        auto *menuButton = qobject_cast<QQuickItem *>(UiHarness::findIn(card, "profileMenuButton"));
        QVERIFY(menuButton);
        for (int tabs = 0; tabs < 40 && ui.window.activeFocusItem() != menuButton; ++tabs)
            QTest::keyClick(&ui.window, Qt::Key_Tab);
        QCOMPARE(ui.window.activeFocusItem(), menuButton);
        QTest::keyClick(&ui.window, Qt::Key_Return);
        const QString deleteRow = QStringLiteral("menuItem_") + Messages::text("delete");
        QTRY_VERIFY(ui.find(deleteRow));
        for (int tabs = 0; tabs < 8 && ui.window.activeFocusItem()->objectName() != deleteRow; ++tabs)
            QTest::keyClick(&ui.window, Qt::Key_Tab);
        QCOMPARE(ui.window.activeFocusItem()->objectName(), deleteRow);
        QTest::keyClick(&ui.window, Qt::Key_Return);

        QPointer<QObject> dialog;
        QTRY_VERIFY((dialog = ui.find<QObject>("messageDialog")) && dialog->property("opened").toBool());
        QVERIFY(!menuButton->hasActiveFocus());
        if (key == Qt::Key_Space) {
            // Cancel as the keyboard reaches it.
            auto *cancel = ui.find("messageDialogCancel");
            for (int tabs = 0; tabs < 4 && ui.window.activeFocusItem() != cancel; ++tabs)
                QTest::keyClick(&ui.window, Qt::Key_Tab);
            QCOMPARE(ui.window.activeFocusItem(), cancel);
        }
        QTest::keyClick(&ui.window, Qt::Key(key));
        QTRY_VERIFY(!dialog);
        QTRY_VERIFY(menuButton->hasActiveFocus());
        QVERIFY(menuButton->property("visualFocus").toBool());
        QCOMPARE(runTask(store.db->profiles().all().get()).size(), size_t(1));
        delete page;
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // The edit page's form is made over the turns after the page is shown,
    // as in the program's window (its incubation controller): once made it
    // shows every field of the stored profile and saves what was typed; a
    // Save or a way back taken before it is made saves or loses nothing of
    // the stored profile, and the page opens whole again after.
    void editFormMadeAfterOpening_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("shown and saved") << "shown";
        QTest::newRow("saved at once") << "save";
        QTest::newRow("left at once") << "back";
    }
    void editFormMadeAfterOpening()
    {
        QFETCH(QString, how);
        Profile stored = profile(1, "Work", "https://127.0.0.1/sub");
        stored.autoUpdate = true;
        stored.autoUpdateDuration = std::chrono::minutes(90);
        UiHarness ui;
        ui.engine.setIncubationController(ui.window.incubationController());
        auto dialogs = std::make_shared<RecordingDialogs>();
        ui.global.setDialogs(dialogs);
        StoredProfiles store(ui, {stored});
        QTRY_COMPARE(ui.container.read(state::profilesProvider).size(), size_t(1));

        ui.container.set(state::viewSizeProvider, ViewSize{680, 580});
        ui.window.resize(680, 580);
        QQuickItem *page = ui.load(QUrl("qrc:/Quorvel/Pages/Profiles/ProfilesPage.qml"));
        QVERIFY2(page, qPrintable(ui.warningText()));
        page->setSize(QSizeF(680, 580));
        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        QPointer<QQuickItem> card;
        QTRY_VERIFY((card = ui.findWith("profileCard", "label", QStringLiteral("Work"))) && card->width() > 0);
        const auto openEdit = [&] {
            return !card->findChild<QObject *>(QStringLiteral("editItem"))->property("action").value<QJSValue>().call().isError();
        };
        const auto storedNow = [&] { return findById(runTask(store.db->profiles().all().get()), 1); };
        // Every field of the form, shown with the stored profile's values.
        const auto formShown = [&](QQuickItem *edit) {
            const auto field = [edit](const char *name) { return qobject_cast<QQuickItem *>(UiHarness::findIn(edit, name)); };
            QQuickItem *name = field("profileNameField");
            QQuickItem *url = field("profileUrlField");
            QQuickItem *interval = field("intervalField");
            QQuickItem *autoUpdate = field("autoUpdateSwitch");
            QQuickItem *fileInfo = field("fileInfo");
            QQuickItem *editChip = field("editConfigChip");
            return name && url && interval && autoUpdate && fileInfo && editChip && name->isVisible() && url->isVisible()
                && interval->isVisible() && editChip->isVisible() && editChip->width() > 0
                && name->property("text").toString() == u"Work"
                && url->property("text").toString() == u"https://127.0.0.1/sub"
                && interval->property("text").toString() == u"90" && autoUpdate->property("checked").toBool()
                && !fileInfo->property("text").toString().isEmpty();
        };

        QVERIFY(openEdit());
        QPointer<QQuickItem> edit = ui.find("editProfilePage");
        QVERIFY(edit);
        // Made after this turn: the page is there, its fields not yet.
        QVERIFY(!UiHarness::findIn(edit, "profileNameField"));
        if (how == u"shown") {
            QTRY_VERIFY(formShown(edit));
            // Typed into once the sheet has risen, as the user sees it.
            QTRY_VERIFY(!ui.find<QObject>("bottomSheet") || ui.find<QObject>("bottomSheet")->property("opened").toBool());
            auto *name = qobject_cast<QQuickItem *>(UiHarness::findIn(edit, "profileNameField"));
            name->setProperty("text", QStringLiteral("Renamed"));
            QVERIFY(QMetaObject::invokeMethod(edit, "save"));
            QTRY_VERIFY(!edit || !edit->isVisible());
            QTRY_COMPARE(storedNow()->label, QStringLiteral("Renamed"));
        } else {
            QVERIFY(QMetaObject::invokeMethod(edit, how == u"save" ? "save" : "back"));
            QTRY_VERIFY(!edit || !edit->isVisible());
            // Opened again, whole.
            QTRY_VERIFY(!ui.find("editProfilePage"));
            QVERIFY(openEdit());
            QTRY_VERIFY((edit = ui.find("editProfilePage")) && formShown(edit));
        }
        QCOMPARE(dialogs->dialogs, QStringList{});
        const std::optional<Profile> now = storedNow();
        QVERIFY(now);
        QCOMPARE(now->url, stored.url);
        QCOMPARE(now->autoUpdate, true);
        QCOMPARE(now->autoUpdateDuration, stored.autoUpdateDuration);
        if (how != u"shown")
            QCOMPARE(now->label, stored.label);
        QCOMPARE(store.providers->writesFailed(), quint64(0));
        delete page;
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // An edit sheet with a pending edit outlives the card that opened it
    // when its profile goes (deleted through its card, or the managed
    // profile removed elsewhere): leaving still asks, a Save is refused
    // with its reason (nothing of the profile comes back), and the re-apply
    // after the page closes runs.
    void editSheetOutlivesItsCard_data()
    {
        QTest::addColumn<qint64>("id");
        QTest::addColumn<bool>("throughCard");
        QTest::newRow("deleted on its card") << qint64(2) << true;
        QTest::newRow("managed profile removed") << kManagedProfileId << false;
    }
    void editSheetOutlivesItsCard()
    {
        QFETCH(qint64, id);
        QFETCH(bool, throughCard);
        QTemporaryDir dir;
        const auto pathOf = [&dir](qint64 profileId) { return dir.filePath(QStringLiteral("profiles/%1.yaml").arg(profileId)); };
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("profiles"))));
        for (qint64 each : {qint64(1), id}) {
            QFile file(pathOf(each));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("mixed-port: 7890\n");
        }
        AppDatabase db(dir.filePath(QStringLiteral("database.sqlite")));
        runTask(db.profiles().put(profile(1, "Home")));
        runTask(db.profiles().put(profile(id, "Work")));
        UiHarness ui;
        auto dialogs = std::make_shared<RecordingDialogs>();
        ui.global.setDialogs(dialogs);
        state::DbProviders providers(ui.container, db);
        ui.container.setService<state::DbProviders>(&providers);
        HttpClient client;
        ProfileDownloader downloader(client, ProfileFiles{});
        ProfilesAction action(ui.global, providers, downloader);
        ProfileRemovalHooks removal;
        removal.profilePath = pathOf;
        action.setRemovalHooks(removal);
        ui.container.setService<ProfilesAction>(&action);
        QTRY_COMPARE(ui.container.read(state::profilesProvider).size(), size_t(2));

        QQuickItem *page = showActive(ui, QUrl("qrc:/Quorvel/Pages/Profiles/ProfilesPage.qml"), QSizeF(800, 600));
        QVERIFY2(page, qPrintable(ui.warningText()));
        QPointer<QQuickItem> card;
        QTRY_VERIFY((card = ui.findWith("profileCard", "label", QStringLiteral("Work"))) && card->width() > 0);
        auto *vm = qobject_cast<ProfilesViewModel *>(card->property("viewModel").value<QObject *>());
        QVERIFY(vm);
        QSignalSpy reapplied(vm, &ProfilesViewModel::profileReapplied);
        const auto run = [](QQuickItem *on, const char *item) {
            return !on->findChild<QObject *>(QLatin1String(item))->property("action").value<QJSValue>().call().isError();
        };

        QVERIFY(run(card, "editItem"));
        QPointer<QQuickItem> edit;
        QTRY_VERIFY((edit = ui.find("editProfilePage")) && edit->isVisible());
        // Escape reaches a sheet once it has risen, as the user sees it.
        QTRY_VERIFY(ui.find<QObject>("bottomSheet") && ui.find<QObject>("bottomSheet")->property("opened").toBool());
        QQuickItem *name = nullptr;
        QTRY_VERIFY((name = qobject_cast<QQuickItem *>(UiHarness::findIn(edit, "profileNameField")))
                    && name->property("text").toString() == QStringLiteral("Work"));
        name->setProperty("text", QStringLiteral("Renamed"));

        if (throughCard)
            QVERIFY(run(card, "deleteItem")); // the question is answered yes
        else
            runTask(db.profiles().remove(id));
        QTRY_VERIFY(!findById(ui.container.read(state::profilesProvider), id));
        QTRY_VERIFY(!card);
        QVERIFY(edit && edit->isVisible());
        QCOMPARE(reapplied.size(), 0);

        // Leaving asks; Save is refused with its reason and the page stays.
        const auto answer = [&ui](const char *button) {
            QObject *question = nullptr;
            QTRY_VERIFY((question = ui.find<QObject>("messageDialog")) && question->property("opened").toBool());
            QCOMPARE(ui.find("messageDialogText")->property("text").toString(), Messages::text("dataChangedSave"));
            QPointer<QObject> shown(question);
            clickShown(ui.window, ui.find(QLatin1String(button)));
            QTRY_VERIFY(!shown);
        };
        dialogs->dialogs.clear();
        QTest::keyClick(&ui.window, Qt::Key_Escape);
        answer("messageDialogConfirm");
        QTRY_COMPARE(dialogs->dialogs, QStringList{Messages::text("tip") + u'|'
                                                   + Messages::format("profileGone", {QStringLiteral("Work")})});
        QVERIFY(edit && edit->isVisible());
        QVERIFY(!findById(runTask(db.profiles().all().get()), id));
        QCOMPARE(QFile::exists(pathOf(id)), !throughCard);

        // Cancel drops the edit; the page closes and the re-apply runs.
        QTest::keyClick(&ui.window, Qt::Key_Escape);
        answer("messageDialogCancel");
        QTRY_VERIFY(!edit || !edit->isVisible());
        QTRY_COMPARE(reapplied.size(), 1);
        QVERIFY(!findById(runTask(db.profiles().all().get()), id));
        QCOMPARE(providers.writesFailed(), quint64(0));
        ui.container.setService<ProfilesAction>(nullptr);
        ui.container.setService<state::DbProviders>(nullptr);
        delete page;
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // The reorder sheet keeps to the height it is given and scrolls a list
    // longer than that.
    void reorderSheetScrolls()
    {
        UiHarness ui;
        std::vector<Profile> many;
        for (qint64 id = 1; id <= 30; ++id)
            many.push_back(profile(id, QStringLiteral("Profile %1").arg(id)));
        ui.container.set(state::profilesProvider, many);
        ProfilesViewModel vm;
        vm.attach(&ui.context);
        QQuickItem *list = showReorderList(ui, vm, 300);
        QVERIFY2(list, qPrintable(ui.warningText()));
        QTRY_VERIFY(list->property("contentHeight").toDouble() > 300);
        QVERIFY(list->height() <= 300);
        QVERIFY(list->property("interactive").toBool());
        QVERIFY(QMetaObject::invokeMethod(list, "positionViewAtEnd"));
        QTRY_VERIFY(list->property("contentY").toDouble() > 0);
        // Flicked to its end, the last row stands 32 above the list's bottom.
        QVERIFY(QMetaObject::invokeMethod(list, "flick", Q_ARG(qreal, 0), Q_ARG(qreal, -100000)));
        QTRY_VERIFY(!list->property("moving").toBool());
        const auto lastRow = [&] { return reorderRowAt(list, 29); };
        QTRY_VERIFY(lastRow());
        QTRY_COMPARE(list->height() - lastRow()->mapToItem(list, QPointF(0, lastRow()->height())).y(), 32.0);
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // While the second row is held by its handle and dragged past the top,
    // the first slides down into the place it left: both stay shown, the
    // card is drawn where the held row stood, the held row stays over the
    // top place; the drop keeps the new order.
    void reorderDragKeepsTheOtherRows()
    {
        UiHarness ui;
        ui.container.set(state::profilesProvider,
                         std::vector<Profile>{profile(1, "First"), profile(2, "Second"), profile(3, "Third")});
        ProfilesViewModel vm;
        vm.attach(&ui.context);
        QQuickItem *list = showReorderList(ui, vm, 400);
        QVERIFY2(list, qPrintable(ui.warningText()));
        const auto rowAt = [&](int index) { return reorderRowAt(list, index); };
        QTRY_VERIFY(rowAt(2));
        QQuickItem *first = rowAt(0);
        QQuickItem *second = rowAt(1);
        QQuickItem *third = rowAt(2);
        const auto sceneRect = [](QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
        const QRectF firstPlace = sceneRect(first);
        const QRectF secondPlace = sceneRect(second);
        const QRectF thirdPlace = sceneRect(third);
        // The middle of a row, right of its short title: the card's fill.
        const auto colourAt = [&](const QImage &shot, QPointF at) {
            return shot.pixelColor((at * shot.devicePixelRatio()).toPoint());
        };
        const QImage before = ui.window.grabWindow();
        auto *handle = qobject_cast<QQuickItem *>(UiHarness::findIn(second, QStringLiteral("dragHandle")));
        QVERIFY(handle);
        const QPoint from = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
        QTest::mousePress(&ui.window, Qt::LeftButton, {}, from);
        for (int step = 1; step <= 6; ++step)
            QTest::mouseMove(&ui.window, from - QPoint(0, int(secondPlace.height() + 30) * step / 6));
        QTRY_VERIFY(second->property("dragged").toBool());
        QTRY_VERIFY2(qAbs(sceneRect(first).top() - secondPlace.top()) < 2, qPrintable(QString::number(sceneRect(first).top())));
        QTRY_VERIFY(qAbs(sceneRect(second).center().y() - firstPlace.center().y()) < 2);
        for (QQuickItem *row : {first, second, third}) {
            QVERIFY(row->isVisible());
            QCOMPARE(row->opacity(), 1.0);
            QVERIFY(QRectF(0, 0, 400, 400).contains(sceneRect(row)));
        }
        QVERIFY(qAbs(sceneRect(third).top() - thirdPlace.top()) < 2);
        // The first row's title is drawn in the place the held row left,
        // on the card as it was there before.
        auto *title = qobject_cast<QQuickItem *>(UiHarness::findIn(first, QStringLiteral("tileTitle")));
        QVERIFY(title && title->isVisible());
        QVERIFY(secondPlace.contains(title->mapToScene(QPointF(1, title->height() / 2))));
        const QImage during = ui.window.grabWindow();
        const QPointF freed(secondPlace.center().x(), secondPlace.center().y());
        QCOMPARE(colourAt(during, freed), colourAt(before, freed));
        QCOMPARE(first->property("position").toString(), QStringLiteral("middle"));
        QTest::mouseRelease(&ui.window, Qt::LeftButton, {}, from - QPoint(0, int(secondPlace.height() + 30)));
        auto *sheet = UiHarness::findIn(ui.window.contentItem(), QStringLiteral("reorderProfilesSheet"));
        QVERIFY(sheet);
        QTRY_COMPARE(sheet->property("ids").toStringList(), (QStringList{"2", "1", "3"}));
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // The preview fills itself once the configuration arrives, in the side
    // sheet of a wide window (as wide as the window) and the bottom sheet of
    // a compact one; the keys scroll it (Page Down, Ctrl+End and Ctrl+Home),
    // and Escape closes either, also once the text was clicked into, and with
    // the preview's menu open closes the menu alone first. Opened through the
    // card's menu: Escape closes that menu, the menu button opens it again,
    // and the chosen entry closes it at once.
    // The card's menu is at least 200 wide and as wide as its widest entry,
    // on both levels: "Export file" is not cut in any language.
    void cardMenuFitsItsWidestEntry_data()
    {
        QTest::addColumn<QString>("language");
        for (const char *language : {"en", "ja", "ru", "zh_CN"})
            QTest::newRow(language) << QString::fromLatin1(language);
    }
    void cardMenuFitsItsWidestEntry()
    {
        QFETCH(QString, language);
        ScopedLanguage scoped(language);
        UiHarness ui;
        ui.container.set(state::profilesProvider, std::vector<Profile>{profile(1, "First")});
        ui.window.resize(800, 700);
        QQuickItem *page = ui.load(QUrl("qrc:/Quorvel/Pages/Profiles/ProfilesPage.qml"));
        QVERIFY2(page, qPrintable(ui.warningText()));
        page->setSize(QSizeF(800, 700));
        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        QQuickItem *card = nullptr;
        QTRY_VERIFY((card = ui.find("profileCard")));
        const auto click = [&ui](QQuickItem *item) {
            QVERIFY(item);
            QTest::mouseClick(&ui.window, Qt::LeftButton, {}, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        };
        click(ui.find("profileMenuButton"));
        QQuickItem *menu = nullptr;
        QTRY_VERIFY(menu = [&]() -> QQuickItem * {
            for (auto *item : card->findChildren<QQuickItem *>())
                if (item->inherits("QQuickPopupItem") && item->isVisible())
                    return item;
            return nullptr;
        }());
        QTRY_VERIFY(menu->parent()->property("opened").toBool());
        const auto fits = [&](const QString &key) {
            auto *row = qobject_cast<QQuickItem *>(UiHarness::findIn(menu, "menuItem_" + Messages::text(key)));
            return row && row->isVisible() && row->width() >= row->implicitWidth() && menu->width() >= row->implicitWidth()
                   && menu->width() >= 200;
        };
        QTRY_VERIFY(fits(QStringLiteral("preview")));
        click(qobject_cast<QQuickItem *>(UiHarness::findIn(menu, "menuItem_" + Messages::text("more"))));
        QTRY_VERIFY2(fits(QStringLiteral("exportFile")), qPrintable(QString::number(menu->width())));
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // A notice over the configuration's preview (a sheet as wide as the
    // window: no room beside it) lies over the sheet's bar: the text neither
    // moves as the notice comes and goes nor lies under it.
    void noticeLeavesThePreviewInPlace_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("compact 560") << 560;
        QTest::newRow("680") << 680;
        QTest::newRow("wide 1200") << 1200;
    }
    void noticeLeavesThePreviewInPlace()
    {
        QFETCH(int, width);
        ManualTimerSource clock;
        ScopedTimerSource scoped(clock);
        UiHarness ui;
        ui.container.set(state::profilesProvider, std::vector<Profile>{profile(1, "First")});
        QVERIFY2(ui.showToolsAt(width), qPrintable(ui.warningText()));
        ui.container.set(state::currentPageLabelProvider, PageLabel::profiles);
        QQuickItem *card = nullptr;
        QTRY_VERIFY((card = ui.find("profileCard")) && card->isVisible());
        auto *vm = qobject_cast<ProfilesViewModel *>(card->property("viewModel").value<QObject *>());
        QVERIFY(vm);
        QJSValue action = card->findChild<QObject *>("previewItem")->property("action").value<QJSValue>();
        QVERIFY(!action.call().isError());
        QQuickItem *preview = nullptr;
        QTRY_VERIFY((preview = ui.find("profilePreview")));
        QString config;
        for (int n = 0; n < 100; ++n)
            config += QStringLiteral("rule-%1: x\n").arg(n);
        emit vm->previewReady(QStringLiteral("1"), config);
        auto *text = qobject_cast<QQuickItem *>(UiHarness::findIn(preview, QStringLiteral("codeEditorText")));
        QVERIFY(text);
        const auto textTop = [text] { return text->mapToScene(QPointF(0, 0)).y(); };
        // Settled: the sheet risen, the text laid out.
        double unmoved = -1;
        QSignalSpy swapped(&ui.window, &QQuickWindow::frameSwapped);
        for (int still = 0; still < 3;) {
            ui.window.update();
            QVERIFY(swapped.wait());
            still = text->isVisible() && textTop() == unmoved ? still + 1 : 0;
            unmoved = textTop();
        }

        ui.context.showCommonMessage(QStringLiteral("A notice while the preview is open"));
        QQuickItem *notice = ui.find("overlayCard");
        QVERIFY(notice);
        while (!(notice->isVisible() && notice->opacity() == 1.0 && notice->scale() == 1.0)) {
            ui.window.update();
            QVERIFY(swapped.wait());
            QCOMPARE(textTop(), unmoved);
        }
        const QRectF noticeRect = notice->mapRectToScene(QRectF(0, 0, notice->width(), notice->height()));
        const double firstLine = unmoved + text->property("textMargin").toDouble();
        QVERIFY2(noticeRect.bottom() <= firstLine,
                 qPrintable(QStringLiteral("notice ends at %1, the text starts at %2").arg(noticeRect.bottom()).arg(firstLine)));
        auto *overlay = ui.window.contentItem()->findChild<MessageOverlay *>();
        QVERIFY(overlay);
        overlay->dismissMessage(overlay->currentId());
        while (notice->isVisible()) {
            ui.window.update();
            QVERIFY(swapped.wait());
            QCOMPARE(textTop(), unmoved);
        }
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    void previewInEitherSheet_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("sheet");
        // 0: Escape at once; 1: after a click into the text; 2: with the
        // preview's own menu open.
        QTest::addColumn<int>("before");
        QTest::addColumn<bool>("throughCardMenu");
        QTest::newRow("side sheet") << 680 << "sideSheet" << 0 << false;
        QTest::newRow("bottom sheet") << 500 << "bottomSheet" << 0 << false;
        QTest::newRow("side sheet, text clicked") << 680 << "sideSheet" << 1 << false;
        QTest::newRow("bottom sheet, text clicked") << 500 << "bottomSheet" << 1 << false;
        QTest::newRow("side sheet, its menu open") << 680 << "sideSheet" << 2 << true;
    }
    void previewInEitherSheet()
    {
        QFETCH(int, width);
        QFETCH(QString, sheet);
        QFETCH(int, before);
        QFETCH(bool, throughCardMenu);
        UiHarness ui;
        ui.container.set(state::viewSizeProvider, ViewSize{double(width), 700});
        ui.container.set(state::profilesProvider, std::vector<Profile>{profile(1, "First")});
        ui.window.resize(width, 700);
        QQuickItem *page = ui.load(QUrl("qrc:/Quorvel/Pages/Profiles/ProfilesPage.qml"));
        QVERIFY2(page, qPrintable(ui.warningText()));
        page->setSize(QSizeF(width, 700));
        ui.window.show();
        ui.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&ui.window));
        QTRY_VERIFY(ui.find("profileCard"));
        QQuickItem *card = ui.find("profileCard");
        auto *vm = qobject_cast<ProfilesViewModel *>(card->property("viewModel").value<QObject *>());
        QVERIFY(vm);
        QJSValue action = card->findChild<QObject *>("previewItem")->property("action").value<QJSValue>();
        QVERIFY(action.isCallable());
        const auto click = [&ui](QObject *object, QPointF at = QPointF(-1, -1)) {
            auto *item = qobject_cast<QQuickItem *>(object);
            QVERIFY(item);
            if (at.x() < 0)
                at = QPointF(item->width() / 2, item->height() / 2);
            QTest::mouseClick(&ui.window, Qt::LeftButton, {}, item->mapToScene(at).toPoint());
        };
        // The open menu of `scope` (a card or the preview).
        const auto openMenu = [](QObject *scope) -> QQuickItem * {
            for (auto *menu : scope->findChildren<QQuickItem *>())
                if (menu->inherits("QQuickPopupItem") && menu->isVisible())
                    return menu;
            return nullptr;
        };
        if (throughCardMenu) {
            QQuickItem *button = ui.find("profileMenuButton");
            click(button);
            QQuickItem *menu = nullptr;
            QTRY_VERIFY((menu = openMenu(card)) && menu->parent()->property("opened").toBool());
            QTest::keyClick(&ui.window, Qt::Key_Escape);
            QTRY_VERIFY(!menu->isVisible());
            // The button opens the menu again: the press is not an entry's.
            click(button);
            QTRY_VERIFY(menu->isVisible() && menu->parent()->property("opened").toBool());
            QVERIFY(!ui.find("editProfilePage"));
            click(UiHarness::findIn(menu, "menuItem_" + Messages::text("preview")));
            // Gone before the sheet pictures what lies behind it.
            QVERIFY(!menu->isVisible());
        } else {
            action.call();
        }

        QTRY_VERIFY(ui.find("profilePreview"));
        QPointer<QQuickItem> preview = ui.find("profilePreview");
        QPointer<QObject> container = UiHarness::findIn(page, sheet);
        QVERIFY(container);
        QString config = QStringLiteral("mixed-port: 7890\n");
        for (int n = 0; n < 200; ++n)
            config += QStringLiteral("rule-%1: x\n").arg(n);
        emit vm->previewReady(QStringLiteral("1"), config);
        QCOMPARE(preview->property("text").toString(), config);
        QVERIFY(!preview->property("loading").toBool());
        QTRY_VERIFY(container->property("opened").toBool());
        QVERIFY(preview->isVisible());
        QVERIFY(preview->width() > 300 && preview->height() > 300);
        // The window's room, not a side sheet's 360; the find panel in the
        // form of the layout, whatever the sheet's width.
        if (sheet == u"sideSheet")
            QCOMPARE(container->property("width").toDouble(), double(width));
        QObject *find = UiHarness::findIn(preview, QStringLiteral("codeEditorFind"));
        QVERIFY(find);
        QCOMPARE(find->property("compact").toBool(), sheet == u"bottomSheet");
        auto *text = qobject_cast<QQuickItem *>(UiHarness::findIn(preview, QStringLiteral("codeEditorText")));
        QVERIFY(text && text->isVisible());
        QVERIFY(text->property("text").toString().startsWith(QStringLiteral("mixed-port: 7890\nrule-0: x\n")));

        // The keys scroll the text before it was clicked into.
        QQuickItem *flick = text->parentItem()->parentItem();
        QVERIFY(flick && flick->property("contentY").isValid());
        const auto at = [flick] { return flick->property("contentY").toDouble(); };
        QTRY_VERIFY(flick->property("interactive").toBool());
        QTest::keyClick(&ui.window, Qt::Key_PageDown);
        QTRY_VERIFY(at() > 100);
        QTest::keyClick(&ui.window, Qt::Key_End, Qt::ControlModifier);
        QTRY_VERIFY(at() > 1000);
        QTest::keyClick(&ui.window, Qt::Key_Home, Qt::ControlModifier);
        QTRY_COMPARE(at(), 0.0);

        if (before == 1) {
            click(text, QPointF(40, 10));
            QTRY_VERIFY(text->hasActiveFocus());
            QTest::keyClick(&ui.window, Qt::Key_PageDown);
            QTRY_VERIFY(at() > 100);
        } else if (before == 2) {
            click(UiHarness::findIn(preview, "codeEditorMenu"));
            QQuickItem *menu = nullptr;
            QTRY_VERIFY((menu = openMenu(preview)) && menu->parent()->property("opened").toBool());
            QTest::keyClick(&ui.window, Qt::Key_Escape);
            QTRY_VERIFY(!menu->isVisible());
            QVERIFY(container->property("opened").toBool());
        }
        QTest::keyClick(&ui.window, Qt::Key_Escape);
        QTRY_VERIFY(!container || !container->property("visible").toBool());

        // Opened again, after the collector ran, the sheet shows its content again.
        QTRY_VERIFY(!preview);
        ui.engine.collectGarbage();
        QVERIFY(!action.call().isError());
        QTRY_VERIFY(ui.find("profilePreview"));
        preview = ui.find("profilePreview");
        container = UiHarness::findIn(page, sheet);
        QVERIFY(container);
        QTRY_VERIFY(container->property("opened").toBool());
        QVERIFY(preview->isVisible());
        QVERIFY(preview->width() > 300 && preview->height() > 300);
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // The configuration's text goes into the editor only once the blurred
    // page behind its sheet is on the screen, even when the text is there
    // at once: the two costly frames do not fall together.
    void editorTextFollowsTheBackdrop()
    {
        UiHarness ui;
        QQuickItem *page = showEditPage(ui, QSize(1000, 700));
        QVERIFY2(page, qPrintable(ui.warningText()));
        auto *vm = page->findChild<EditProfileViewModel *>();
        QVERIFY(vm);
        vm->acceptText(QStringLiteral("mixed-port: 7890\n")); // read back without waiting
        QVERIFY(QMetaObject::invokeMethod(page, "openEditor"));
        QObject *editor = ui.find<QObject>("codeEditorView");
        QObject *barrier = ui.find<QObject>("sheetBarrier");
        QVERIFY(editor && barrier);
        QVERIFY(editor->property("loading").toBool());
        QVERIFY(!barrier->property("settled").toBool());
        SettledAtText watch(barrier);
        QVERIFY(connect(editor, SIGNAL(loadingChanged()), &watch, SLOT(textTaken())));
        QTRY_VERIFY(!editor->property("loading").toBool());
        QCOMPARE(watch.seen, QList<bool>{true});
        QCOMPARE(editor->property("model").value<QObject *>()->property("windowText").toString(),
                 QStringLiteral("mixed-port: 7890\n"));
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // The editor's sheet makes part of itself over the turns after its first
    // frame, and its text comes later still: once open it shows the whole
    // text and its line numbers; Save at the first moment it can be pressed
    // hands back the whole text; left while it is still being made, nothing
    // is lost and it opens again whole. In the start-size window, as a
    // bottom sheet.
    void editorOpening_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("left open") << "open";
        QTest::newRow("saved at once") << "save";
        QTest::newRow("closed while loading") << "close";
    }
    void editorOpening()
    {
        QFETCH(QString, how);
        UiHarness ui;
        QQuickItem *page = showEditPage(ui, QSize(680, 580));
        QVERIFY2(page, qPrintable(ui.warningText()));
        auto *vm = page->findChild<EditProfileViewModel *>();
        QVERIFY(vm);
        QStringList lines;
        for (int i = 0; i < 4000; ++i)
            lines << QStringLiteral("  - DOMAIN-SUFFIX,site-%1.example,Proxy").arg(i);
        const QString text = QStringLiteral("rules:\n") + lines.join(u'\n') + u'\n';
        vm->acceptText(text);
        const auto textHeld = [&] {
            QSignalSpy read(vm, &EditProfileViewModel::configTextRead);
            vm->readConfigText();
            return read.size() == 1 ? read.first().first().toString() : QString();
        };
        const auto modelText = [](QObject *editor) {
            QString whole;
            QMetaObject::invokeMethod(editor->property("model").value<QObject *>(), "text", Q_RETURN_ARG(QString, whole));
            return whole;
        };

        QVERIFY(QMetaObject::invokeMethod(page, "openEditor"));
        QPointer<QObject> editor = ui.find<QObject>("codeEditorView");
        QVERIFY(editor);
        if (how == u"close") {
            QVERIFY(editor->property("loading").toBool());
            QVERIFY(QMetaObject::invokeMethod(editor, "back"));
            QTRY_VERIFY(!editor);
            QCOMPARE(textHeld(), text);
            QVERIFY(QMetaObject::invokeMethod(page, "openEditor"));
            QTRY_VERIFY(editor = ui.find<QObject>("codeEditorView"));
        }
        QTRY_VERIFY(!editor->property("loading").toBool());
        QObject *model = editor->property("model").value<QObject *>();
        if (how == u"save") {
            QSignalSpy taken(vm, &EditProfileViewModel::fileChanged);
            QVERIFY(QMetaObject::invokeMethod(editor, "saveNow"));
            QTRY_VERIFY(!editor);
            QCOMPARE(taken.size(), 1);
            QCOMPARE(textHeld(), text);
        } else {
            // A row for every line on the screen, numbered from the first:
            // the numbers the gutter's rows show.
            const auto shownNumbers = [&] {
                QList<int> shown;
                const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
                    if (item->objectName() == u"codeEditorFold" && item->parentItem()->isVisible())
                        shown << item->parentItem()->childItems().first()->property("text").toInt();
                    for (QQuickItem *child : item->childItems())
                        walk(child);
                };
                walk(ui.window.contentItem());
                std::sort(shown.begin(), shown.end());
                return shown;
            };
            QTRY_VERIFY(shownNumbers().size() > 10);
            QList<int> expected;
            for (int i = 1; i <= shownNumbers().size(); ++i)
                expected << i;
            QCOMPARE(shownNumbers(), expected);
            QTRY_VERIFY(!model->property("building").toBool());
            QCOMPARE(modelText(editor), text);
            QVERIFY(model->property("windowText").toString().startsWith(text.left(200)));
            QCOMPARE(textHeld(), text);
        }
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // The URL dialog checks its field when the field loses focus, before
    // any Submit, and not while an address is being typed: its first
    // letters are no error. Once an error shows, it goes as soon as the
    // text is right.
    void urlDialogChecksOnLeavingTheField()
    {
        UiHarness ui;
        ProfilesViewModel vm;
        QPointer<QObject> dialog = openUrlDialog(ui, vm);
        QVERIFY2(dialog, qPrintable(ui.warningText()));
        QQuickItem *field = ui.find("inputDialogField");
        QQuickItem *error = ui.find("inputDialogError");
        QTRY_VERIFY(field->hasActiveFocus());
        QVERIFY(!error->isVisible());
        field->setFocus(false);
        QTRY_VERIFY(error->isVisible());
        QCOMPARE(error->property("text").toString(), Messages::format("emptyTip", {QString()}).trimmed());
        QVERIFY(dialog->property("opened").toBool());

        const auto type = [&](const QString &text) {
            for (const QChar c : text)
                QTest::keyClick(&ui.window, c.toLatin1());
        };
        field->forceActiveFocus();
        QTRY_VERIFY(field->hasActiveFocus());
        type("https://example.org/sub"); // right at once: the error goes
        QTRY_VERIFY(!error->isVisible());
        QTest::keySequence(&ui.window, QKeySequence::SelectAll);
        type("h");
        QCOMPARE(field->property("text").toString(), QStringLiteral("h"));
        QCoreApplication::processEvents();
        QVERIFY(!error->isVisible());
        type("ttp");
        QVERIFY(!error->isVisible());
        field->setFocus(false);
        QTRY_VERIFY(error->isVisible());
        QCOMPARE(error->property("text").toString(), Messages::format("urlTip", {QString()}).trimmed());
        // Submit checks too: the dialog stays with its error.
        QVERIFY(QMetaObject::invokeMethod(ui.find("inputDialogSubmit"), "clicked"));
        QVERIFY(dialog->property("opened").toBool());
        QVERIFY(error->isVisible());
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // Leaving the URL dialog never checks its field: Cancel clicked (its
    // press takes the keyboard from the field), Escape or a press beside it
    // close the dialog with no error shown over the closing frames, an empty
    // field stays unmarked until the dialog is gone. Submit clicked on the
    // empty field shows the error and keeps the dialog.
    void urlDialogLeftUnchecked_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel clicked") << "cancel";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("press beside it") << "beside";
        QTest::newRow("Submit clicked") << "submit";
    }
    void urlDialogLeftUnchecked()
    {
        QFETCH(QString, how);
        UiHarness ui;
        ProfilesViewModel vm;
        QPointer<QObject> dialog = openUrlDialog(ui, vm);
        QVERIFY2(dialog, qPrintable(ui.warningText()));
        QTRY_VERIFY(ui.find("inputDialogField")->hasActiveFocus());
        auto *field = qobject_cast<TextFieldModel *>(dialog->property("field").value<QObject *>());
        QVERIFY(field);
        // Every error the field showed, up to the dialog's end.
        QStringList shown;
        connect(field, &TextFieldModel::errorChanged, field, [&] { shown << field->error(); });
        if (how == u"cancel" || how == u"submit") {
            clickShown(ui.window, ui.find(how == u"cancel" ? "inputDialogCancel" : "inputDialogSubmit"));
        } else if (how == u"escape") {
            QTest::keyClick(&ui.window, Qt::Key_Escape);
        } else {
            // Once shown: before that a press beside it is not meant for it.
            QTRY_VERIFY(dialog->property("entered").toBool());
            QTest::mouseClick(&ui.window, Qt::LeftButton, {}, QPoint(4, 4));
        }
        if (how == u"submit") {
            QCOMPARE(field->error(), Messages::format("emptyTip", {QString()}).trimmed());
            QVERIFY(ui.find("inputDialogError")->isVisible());
            QVERIFY(dialog->property("opened").toBool());
            QVERIFY(!dialog->property("done").toBool());
        } else {
            QTRY_VERIFY(dialog->property("done").toBool());
            QTRY_VERIFY(!dialog);
            QCOMPARE(shown, QStringList());
        }
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // The edit page's fields keep their labels once filled: each label is
    // shown, says what the field holds, and sits floated in the outline's
    // top edge; an emptied field that has not the focus rests it inside.
    void editFieldsKeepTheirLabels()
    {
        UiHarness ui;
        Profile subscribed = profile(1, "Office", "https://127.0.0.1/sub");
        subscribed.autoUpdate = true;
        ui.container.set(state::profilesProvider, std::vector<Profile>{subscribed});
        QQuickItem *page = ui.load(QUrl("qrc:/Quorvel/Pages/Profiles/EditProfilePage.qml"), {{"profileId", 1}});
        QVERIFY2(page, qPrintable(ui.warningText()));
        page->setSize(QSizeF(400, 600));
        ui.window.show();
        const std::pair<const char *, const char *> fields[] = {
            {"profileNameField", "name"}, {"profileUrlField", "url"}, {"intervalField", "autoUpdateInterval"}};
        for (const auto &[name, key] : fields) {
            auto *field = qobject_cast<QQuickItem *>(UiHarness::findIn(page, name));
            QVERIFY2(field, name);
            QTRY_VERIFY2(!field->property("text").toString().isEmpty(), name);
            auto *label = field->property("labelItem").value<QQuickItem *>();
            QVERIFY2(label, name);
            QVERIFY(label->isVisible());
            QCOMPARE(label->property("text").toString(), Messages::text(key));
            QTRY_VERIFY2(label->y() < 0, name); // in the outline's top edge
        }
        auto *name = qobject_cast<QQuickItem *>(UiHarness::findIn(page, "profileNameField"));
        name->setProperty("text", QString());
        auto *label = name->property("labelItem").value<QQuickItem *>();
        QTRY_VERIFY(label->y() > 0); // resting inside the empty field
        QVERIFY(label->isVisible());
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // Tab and Shift+Tab move through the edit form as through any form:
    // out of the address field to the next or the previous field, the
    // address left as typed, and Save takes it.
    void editFormTabsThroughTheAddress()
    {
        UiHarness ui;
        Profile subscribed = profile(1, "Office", "https://127.0.0.1/sub");
        subscribed.autoUpdate = true;
        StoredProfiles store(ui, {subscribed});
        QTRY_COMPARE(ui.container.read(state::profilesProvider).size(), size_t(1));
        QQuickItem *page = showActive(ui, QUrl("qrc:/Quorvel/Pages/Profiles/EditProfilePage.qml"), QSizeF(400, 600),
                                      {{"profileId", QStringLiteral("1")}});
        QVERIFY2(page, qPrintable(ui.warningText()));
        const auto field = [page](const char *name) { return qobject_cast<QQuickItem *>(UiHarness::findIn(page, name)); };
        QQuickItem *name = nullptr;
        QTRY_VERIFY((name = field("profileNameField")) && name->isVisible());
        QQuickItem *url = field("profileUrlField");
        QQuickItem *autoUpdate = field("autoUpdateSwitch");
        QVERIFY(url && autoUpdate);

        name->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&ui.window, Qt::Key_Tab);
        QCOMPARE(ui.window.activeFocusItem(), url);
        // The address typed again over the stored one (a changed one would
        // be downloaded on Save).
        QTest::keyClick(&ui.window, Qt::Key_A, Qt::ControlModifier);
        const QString typed = subscribed.url;
        for (const QChar c : typed)
            QTest::keyClick(&ui.window, c.toLatin1());
        QCOMPARE(url->property("text").toString(), typed);
        const struct {
            Qt::Key key;
            QQuickItem *lands;
        } moves[] = {{Qt::Key_Tab, autoUpdate}, {Qt::Key_Backtab, url}, {Qt::Key_Backtab, name}, {Qt::Key_Tab, url}};
        for (const auto &move : moves) {
            QTest::keyClick(&ui.window, move.key, move.key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            QCOMPARE(ui.window.activeFocusItem(), move.lands);
            QCOMPARE(url->property("text").toString(), typed);
        }
        // On to the floating Save, which shows it has the keyboard.
        auto *saveButton = field("saveProfileButton");
        QVERIFY(saveButton);
        for (int tabs = 0; tabs < 12 && ui.window.activeFocusItem() != saveButton; ++tabs)
            QTest::keyClick(&ui.window, Qt::Key_Tab);
        QCOMPARE(ui.window.activeFocusItem(), saveButton);
        auto *ring = qobject_cast<QQuickItem *>(UiHarness::findIn(saveButton, "focusRing"));
        QVERIFY(ring && ring->isVisible());
        name->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(!ring->isVisible());

        // Save takes the address (and the new name, so it is seen to save).
        name->setProperty("text", QStringLiteral("Office 2"));
        QVERIFY(QMetaObject::invokeMethod(page, "save"));
        QCOMPARE(page->property("urlError").toString(), QString());
        const auto stored = [&] { return findById(runTask(store.db->profiles().all().get()), 1); };
        QTRY_VERIFY(stored() && stored()->label == u"Office 2");
        QCOMPARE(stored()->url, typed);
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // The address field is one to five lines high, however long the address;
    // the file's two chips stand 12 apart, 6 between lines when they wrap.
    void editPageUrlLinesAndFileChips()
    {
        UiHarness ui;
        StoredProfiles store(ui, {profile(1, "Office", "https://127.0.0.1/sub")});
        QTRY_COMPARE(ui.container.read(state::profilesProvider).size(), size_t(1));

        QQuickItem *page = ui.load(QUrl("qrc:/Quorvel/Pages/Profiles/EditProfilePage.qml"), {{"profileId", QStringLiteral("1")}});
        QVERIFY2(page, qPrintable(ui.warningText()));
        page->setSize(QSizeF(400, 600));
        ui.window.show();
        auto *box = qobject_cast<QQuickItem *>(UiHarness::findIn(page, "profileUrlBox"));
        auto *url = qobject_cast<QQuickItem *>(UiHarness::findIn(page, "profileUrlField"));
        QVERIFY(box && url);
        QTRY_COMPARE(url->property("lineCount").toInt(), 1);
        const double line = box->property("lineHeight").toDouble();
        const double padding = url->property("topPadding").toDouble() + url->property("bottomPadding").toDouble();
        // One line: the field's own height, less than two lines'.
        QTRY_COMPARE(box->height(), url->implicitHeight());
        QVERIFY(box->height() < padding + 2 * line);
        url->setProperty("text", QStringLiteral("https://127.0.0.1/sub?token=") + QString(1500, u'a'));
        QTRY_VERIFY(url->property("lineCount").toInt() > 5);
        QTRY_COMPARE(box->height(), padding + 5 * line);

        auto *edit = qobject_cast<QQuickItem *>(UiHarness::findIn(page, "editConfigChip"));
        auto *upload = qobject_cast<QQuickItem *>(UiHarness::findIn(page, "uploadConfigChip"));
        QVERIFY(edit && upload);
        QTRY_VERIFY(edit->isVisible() && upload->isVisible() && edit->width() > 0);
        QTRY_COMPARE(upload->x(), edit->x() + edit->width() + 12);
        QCOMPARE(upload->y(), edit->y());
        // Too narrow for both on one line.
        page->setWidth(edit->width() + upload->width() / 2 + 48);
        QTRY_COMPARE(upload->y(), edit->y() + edit->height() + 6);
        QCOMPARE(upload->x(), edit->x());
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }
};

QV_TEST_MAIN(TestProfilesPage)
#include "tst_profiles_page.moc"
