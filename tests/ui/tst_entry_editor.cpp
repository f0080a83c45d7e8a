// The list and map editors: equal rows keep their own selection and
// identity (deleting, selecting and moving one of two equal rows touches
// only that row), the model changes by row, duplicates are refused except
// a row's own value, back clears a selection before it leaves, the reset
// asks first, and the map's key and value limits hold; the list page over
// equal rows, its empty state and its lifted dragged row, offscreen.
#include "ui/controls/entry_list_model.h"

#include "coro_test.h"
#include "frame_test_support.h"

#include <QAbstractItemModelTester>
#include <QJSValue>
#include <QSignalSpy>
#include <QTest>
#include "test_main.h"

using namespace qv;

namespace {

// Answers every question with `answer`; records what was asked.
class AnsweringDialogs : public DialogPresenter {
public:
    std::optional<bool> answer;
    QStringList asked;
    void showTipMessage(const QString &) override {}
    QCoro::Task<std::optional<bool>> showMessageDialog(QString, QString message, bool) override
    {
        asked << message;
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> showOptionsDialog(QStringList, QString) override { co_return std::nullopt; }
};

QList<quint64> rowIds(const EntryListModel &model)
{
    QList<quint64> ids;
    for (int i = 0; i < model.rowCount(); ++i)
        ids << model.data(model.index(i), EntryListModel::RowIdRole).toULongLong();
    return ids;
}

QList<bool> selection(const EntryListModel &model)
{
    QList<bool> out;
    for (int i = 0; i < model.rowCount(); ++i)
        out << model.data(model.index(i), EntryListModel::SelectedRole).toBool();
    return out;
}

} // namespace

class TestEntryEditor : public QObject {
    Q_OBJECT
private slots:
    void equalRowsAreApart()
    {
        EntryListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setList({"a.example", "b.example", "a.example"});
        const QList<quint64> ids = rowIds(model);
        QCOMPARE(QSet<quint64>(ids.begin(), ids.end()).size(), 3); // every row has an id of its own

        model.toggleSelected(2); // one of the equal rows
        QCOMPARE(selection(model), (QList<bool>{false, false, true}));
        QCOMPARE(model.selectionCount(), 1);

        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.deleteSelected();
        QCOMPARE(model.values(), (QStringList{"a.example", "b.example"}));
        QCOMPARE(rowIds(model), ids.mid(0, 2)); // the other equal row is the same row as before
        QCOMPARE(removed.size(), 1);
        QCOMPARE(reset.size(), 0); // by row, not by reset
        QCOMPARE(model.selectionCount(), 0);
        QVERIFY(model.isChanged());
    }

    void reorderEqualRows()
    {
        EntryListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setList({"x", "y", "x"});
        const QList<quint64> ids = rowIds(model);
        model.toggleSelected(0);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        model.move(0, 2);
        QCOMPARE(moved.size(), 1);
        QCOMPARE(model.values(), (QStringList{"y", "x", "x"}));
        QCOMPARE(rowIds(model), (QList<quint64>{ids[1], ids[2], ids[0]}));
        QCOMPARE(selection(model), (QList<bool>{false, false, true})); // the selection moved with its row
        model.move(2, 0);
        QCOMPARE(rowIds(model), ids);
        QVERIFY(!model.isChanged()); // same values in the same order
    }

    void deleteRuns()
    {
        EntryListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setList({"1", "2", "3", "4", "5"});
        for (int row : {0, 1, 3})
            model.toggleSelected(row);
        model.deleteSelected();
        QCOMPARE(model.values(), (QStringList{"3", "5"}));
        model.selectAll();
        model.deleteSelected();
        QCOMPARE(model.count(), 0);
    }

    void duplicatesAndOwnValue()
    {
        EntryListModel model;
        model.setList({"a", "b", "a"});
        const QString exists = QStringLiteral("Current Value already exists");
        QCOMPARE(model.valueError("b", -1), exists);      // adding an existing text
        QCOMPARE(model.valueError("a", 0), QString());    // a row's own text, even with an equal row
        QCOMPARE(model.valueError("b", 0), exists);       // another row's text
        QCOMPARE(model.valueError("", -1), QStringLiteral("Value cannot be empty"));
        QVERIFY(!model.submit(-1, QString(), "b"));
        QVERIFY(model.submit(0, QString(), "a")); // confirmed unchanged
        QCOMPARE(model.values(), (QStringList{"a", "b", "a"}));
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QVERIFY(model.submit(-1, QString(), "c"));
        QCOMPARE(inserted.size(), 1);
        QVERIFY(model.submit(1, QString(), "d"));
        QCOMPARE(model.values(), (QStringList{"a", "d", "a", "c"}));
    }

    void mapLimitsAndOrder()
    {
        EntryListModel model;
        model.setWithKeys(true);
        QCOMPARE(model.keyMaxLength(), 512);
        QCOMPARE(model.valueMaxLength(), 2048);
        model.setMap({QVariantMap{{"key", "b"}, {"value", "1"}}, QVariantMap{{"key", "a"}, {"value", "1"}}});
        QCOMPARE(model.keyError("a", -1), QStringLiteral("Current Key already exists"));
        QCOMPARE(model.keyError("a", 1), QString());
        QCOMPARE(model.valueError("1", -1), QString()); // values of a map may repeat
        QVERIFY(!model.submit(-1, QString(513, u'k'), "v"));
        QVERIFY(!model.submit(-1, "k", QString(2049, u'v')));
        QVERIFY(model.submit(-1, QString(512, u'k'), QString(2048, u'v')));
        model.move(2, 0);
        const QVariantList entries = model.mapEntries();
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries[0].toMap()["key"].toString(), QString(512, u'k'));
        QCOMPARE(entries[1].toMap()["key"].toString(), QStringLiteral("b")); // the order shown
        QCOMPARE(entries[2].toMap()["key"].toString(), QStringLiteral("a"));
    }

    void backClearsSelectionFirst()
    {
        EntryListModel model;
        model.setList({"a", "a"});
        model.toggleSelected(0);
        model.toggleSelected(1);
        QVERIFY(!model.back()); // stays, selection cleared
        QCOMPARE(model.selectionCount(), 0);
        QVERIFY(model.back());
    }

    void resetAsksFirst_data()
    {
        QTest::addColumn<std::optional<bool>>("answer");
        QTest::addColumn<bool>("reset");
        QTest::newRow("confirmed") << std::optional<bool>(true) << true;
        QTest::newRow("cancelled") << std::optional<bool>(false) << false;
        QTest::newRow("dismissed") << std::optional<bool>() << false;
    }
    void resetAsksFirst()
    {
        QFETCH(std::optional<bool>, answer);
        QFETCH(bool, reset);
        test::UiFixture ui;
        auto dialogs = std::make_shared<AnsweringDialogs>();
        dialogs->answer = answer;
        ui.global.setDialogs(dialogs);
        EntryListModel model;
        model.attach(ui.context.get());
        model.setList({"a", "b"});
        model.selectAll();
        model.deleteSelected();
        model.confirmReset();
        QTRY_COMPARE(dialogs->asked.size(), 1);
        QCOMPARE(dialogs->asked.first(),
                 QStringLiteral("The current page has changes. Are you sure you want to reset?"));
        const QStringList expected = reset ? QStringList{"a", "b"} : QStringList{};
        QTRY_COMPARE(model.values(), expected);
    }

    void listPageOverEqualRows()
    {
        test::UiFixture ui;
        QObject *page = ui.create("import QtQuick\nimport Quorvel.Controls\n"
                                  "ListInputPage { width: 400; height: 500; title: \"Hosts\"; maxLength: 8 }",
                                  {{"items", QStringList{"same", "same"}}});
        QVERIFY(page);
        auto *rows = page->property("rows").value<EntryListModel *>();
        QVERIFY(rows);
        QCOMPARE(rows->values(), (QStringList{"same", "same"}));
        QCOMPARE(rows->valueMaxLength(), 8);
        QTRY_VERIFY(test::findNamed(page, QStringLiteral("editorRow1")));
        QVERIFY(test::findNamed(page, QStringLiteral("editorAddOrSelectAll")));
        rows->toggleSelected(1);
        // Selection mode: delete instead of reset, Select all instead of Add.
        QTRY_VERIFY(test::findNamed(page, QStringLiteral("editorDelete"))->property("visible").toBool());
        QCOMPARE(selection(*rows), (QList<bool>{false, true}));
        QVERIFY(QMetaObject::invokeMethod(test::findNamed(page, QStringLiteral("editorDelete")), "clicked"));
        QCOMPARE(rows->values(), QStringList{"same"});
        QTRY_VERIFY(test::findNamed(page, QStringLiteral("editorReset"))->property("visible").toBool());

        // Leaving hands the list back.
        QSignalSpy finished(page, SIGNAL(finished(QVariant)));
        QVERIFY(QMetaObject::invokeMethod(page, "leave"));
        QCOMPARE(finished.size(), 1);
        QVariant handed = finished.first().first();
        if (handed.metaType() == QMetaType::fromType<QJSValue>())
            handed = handed.value<QJSValue>().toVariant();
        QCOMPARE(handed.toStringList(), QStringList{"same"});
    }

    // An empty page shows the empty state and a tonal Add; a row held down
    // is lifted (1.02, square) while it is dragged and settles when let go.
    void emptyStateAndLiftedRow()
    {
        test::UiFixture ui;
        QObject *page = ui.create("import QtQuick\nimport Quorvel.Controls\n"
                                  "ListInputPage { width: 400; height: 500; title: \"Hosts\" }",
                                  {{"items", QStringList{}}});
        QVERIFY(page);
        auto *empty = qobject_cast<QQuickItem *>(test::findNamed(page, QStringLiteral("editorNoData")));
        QVERIFY(empty);
        QTRY_VERIFY(empty->isVisible());
        QVERIFY(test::findNamed(empty, QStringLiteral("nullStatusIllustration_data")));
        QCOMPARE(test::findNamed(page, QStringLiteral("editorAddOrSelectAll"))->property("kind").toString(),
                 QStringLiteral("tonal"));

        auto *rows = page->property("rows").value<EntryListModel *>();
        rows->setList({"a", "b", "c"});
        QTRY_VERIFY(!empty->isVisible());
        auto *first = qobject_cast<QQuickItem *>(test::findNamed(page, QStringLiteral("editorRow0")));
        QTRY_VERIFY(first && first->width() > 0);
        QQuickItem *row = first->parentItem();
        QCOMPARE(row->scale(), 1.0);
        const QPoint at = first->mapToScene(QPointF(40, first->height() / 2)).toPoint();
        QTest::mousePress(ui.window.get(), Qt::LeftButton, {}, at);
        QTRY_COMPARE_WITH_TIMEOUT(row->scale(), 1.02, 3000);
        QTest::mouseRelease(ui.window.get(), Qt::LeftButton, {}, at);
        QTRY_COMPARE(row->scale(), 1.0);
    }
};

QV_TEST_MAIN(TestEntryEditor)
#include "tst_entry_editor.moc"
