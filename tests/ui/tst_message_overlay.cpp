// The message overlay: notices one at a time, 3 s each on a hand-moved
// clock, dismissal, the action button's order, disposal; the notices the
// application sends through its context; the card as QML draws it.

#include "app/startup/global_state.h"
#include "model/l10n/msg.h"
#include "model/messages.h"
#include "model/timer_source.h"
#include "test_main.h"
#include "ui/controls/context.h"
#include "ui/controls/control_math.h"
#include "ui/shell/overlay_model.h"
#include "ui/shell_loader.h"

#include <QQmlComponent>
#include <QScopeGuard>
#include <QQmlEngine>
#include <QQuickItem>
#include <QElapsedTimer>
#include <QQuickWindow>
#include <QtTest>

using namespace std::chrono_literals;
using namespace qv;

namespace {
// The card's layer over a window `width` wide, 600 high, shown.
struct CardHost {
    GlobalState global;
    std::unique_ptr<UiContext> context;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QObject> object; // null, with `error`, when it did not load
    MessageOverlay *overlay = nullptr;
    QString error;

    explicit CardHost(int width)
    {
        global.initApp(12, Config{});
        context = std::make_unique<UiContext>(global.container(), global);
        ui::prepareEngine(&engine);
        UiContext::install(&engine, context.get());
        window.resize(width, 600);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Quorvel.Shell\n"
                          "Item { property alias overlay: model\n"
                          "  MessageOverlay { id: model }\n"
                          "  MessageOverlayLayer { anchors.fill: parent; overlay: model } }",
                          QUrl(QStringLiteral("qrc:/test/OverlayHost.qml")));
        object.reset(component.create());
        error = component.errorString();
        auto *host = qobject_cast<QQuickItem *>(object.get());
        if (!host)
            return;
        host->setParentItem(window.contentItem());
        host->setSize(window.size());
        window.show(); // the layouts run with the frames
        overlay = object->property("overlay").value<MessageOverlay *>();
        if (!QTest::qWaitForWindowExposed(&window) || !overlay)
            object.reset();
    }
};
} // namespace

class TstMessageOverlay : public QObject {
    Q_OBJECT
public:
    static void initMain() { qputenv("QT_QPA_PLATFORM", "offscreen"); }

private slots:
    void noticesFollowEachOtherForThreeSeconds()
    {
        ManualTimerSource clock;
        MessageOverlay overlay(nullptr, &clock);
        overlay.enqueueMessage(QStringLiteral("one"));
        overlay.enqueueMessage(QStringLiteral("two"));
        overlay.enqueueMessage(QStringLiteral("three"));
        QCOMPARE(overlay.currentText(), QStringLiteral("one"));
        QCOMPARE(overlay.queued(), 2);
        clock.advance(2999ms);
        QCOMPARE(overlay.currentText(), QStringLiteral("one"));
        clock.advance(1ms);
        QCOMPARE(overlay.currentText(), QStringLiteral("two"));
        clock.advance(3s);
        QCOMPARE(overlay.currentText(), QStringLiteral("three"));
        clock.advance(3s);
        QVERIFY(!overlay.showing());
        QCOMPARE(overlay.queued(), 0);
    }

    void dismissingShowsTheNextAtOnce()
    {
        ManualTimerSource clock;
        MessageOverlay overlay(nullptr, &clock);
        const QString first = overlay.enqueueMessage(QStringLiteral("one"));
        const QString queued = overlay.enqueueMessage(QStringLiteral("two"));
        overlay.enqueueMessage(QStringLiteral("three"));
        overlay.dismissMessage(queued); // out of the queue, the shown one stays
        QCOMPARE(overlay.currentText(), QStringLiteral("one"));
        QCOMPARE(overlay.queued(), 1);
        clock.advance(1s);
        overlay.dismissMessage(first);
        QCOMPARE(overlay.currentText(), QStringLiteral("three"));
        // The next one gets its full 3 s from now, not what was left.
        clock.advance(2999ms);
        QCOMPARE(overlay.currentText(), QStringLiteral("three"));
        overlay.dismissMessage(QStringLiteral("unknown"));
        QCOMPARE(overlay.currentText(), QStringLiteral("three"));
        clock.advance(1ms);
        QVERIFY(!overlay.showing());
    }

    void actionRunsAfterItsNoticeIsGone()
    {
        ManualTimerSource clock;
        MessageOverlay overlay(nullptr, &clock);
        QStringList seen;
        const QString id = overlay.enqueueMessage(
            QStringLiteral("saved"), MessageAction{QStringLiteral("Undo"), [&] { seen << overlay.currentText(); }});
        overlay.enqueueMessage(QStringLiteral("next"));
        QCOMPARE(overlay.currentActionLabel(), QStringLiteral("Undo"));
        overlay.pressAction(id);
        // When the action ran, its notice was already replaced by the next.
        QCOMPARE(seen, QStringList{QStringLiteral("next")});
        overlay.pressAction(id); // gone: nothing runs twice
        QCOMPARE(seen.size(), 1);
        QCOMPARE(overlay.currentActionLabel(), QString());
    }

    void disposingCancelsTheTimers()
    {
        ManualTimerSource clock;
        int changes = 0;
        {
            MessageOverlay overlay(nullptr, &clock);
            overlay.enqueueMessage(QStringLiteral("one"));
            overlay.enqueueMessage(QStringLiteral("two"));
            connect(&overlay, &MessageOverlay::currentChanged, [&] { ++changes; });
            overlay.dispose();
            QVERIFY(!overlay.showing());
            QCOMPARE(overlay.queued(), 0);
            const int afterDispose = changes;
            clock.advance(10s);
            QCOMPARE(changes, afterDispose);
            overlay.enqueueMessage(QStringLiteral("three"));
        }
        clock.advance(10s); // the destroyed overlay's timer never fires
    }

    // The user's own notices go before the core's errors and take the
    // screen from one at once; of the errors only the newest waits.
    void ownNoticesComeBeforeBackgroundOnes()
    {
        ManualTimerSource clock;
        MessageOverlay overlay(nullptr, &clock);
        overlay.enqueueMessage(QStringLiteral("error 1"), std::nullopt, NoticeOrigin::background);
        overlay.enqueueMessage(QStringLiteral("error 2"), std::nullopt, NoticeOrigin::background);
        overlay.enqueueMessage(QStringLiteral("error 3"), std::nullopt, NoticeOrigin::background);
        QCOMPARE(overlay.currentText(), QStringLiteral("error 1"));
        QCOMPARE(overlay.queued(), 1);
        clock.advance(1s);
        overlay.enqueueMessage(QStringLiteral("TUN switched off"), std::nullopt, NoticeOrigin::loggedAction);
        QCOMPARE(overlay.currentText(), QStringLiteral("TUN switched off"));
        overlay.enqueueMessage(QStringLiteral("Copy success"));
        overlay.enqueueMessage(QStringLiteral("error 4"), std::nullopt, NoticeOrigin::background);
        QStringList shown{overlay.currentText()};
        for (int i = 0; i < 3; ++i) {
            clock.advance(3s);
            shown << overlay.currentText();
        }
        QCOMPARE(shown, (QStringList{"TUN switched off", "Copy success", "error 4", QString()}));
    }

    // A burst of one text (an error the core repeats, a tip given twice)
    // shows once; the same text later, once it is gone, shows again.
    void aBurstOfOneTextShowsOnce_data()
    {
        QTest::addColumn<bool>("background");
        QTest::newRow("background") << true;
        QTest::newRow("own") << false;
    }
    void aBurstOfOneTextShowsOnce()
    {
        QFETCH(bool, background);
        const NoticeOrigin origin = background ? NoticeOrigin::background : NoticeOrigin::action;
        ManualTimerSource clock;
        MessageOverlay overlay(nullptr, &clock);
        const QString first = overlay.enqueueMessage(QStringLiteral("dial failed"), std::nullopt, origin);
        overlay.enqueueMessage(QStringLiteral("other"), std::nullopt, origin);
        for (int i = 0; i < 7; ++i)
            QCOMPARE(overlay.enqueueMessage(QStringLiteral("dial failed"), std::nullopt, origin), first);
        QCOMPARE(overlay.queued(), 1);
        clock.advance(3s);
        QCOMPARE(overlay.currentText(), QStringLiteral("other"));
        overlay.enqueueMessage(QStringLiteral("dial failed"), std::nullopt, origin);
        clock.advance(3s);
        QCOMPARE(overlay.currentText(), QStringLiteral("dial failed"));
    }

    void contextSendsItsNoticesToTheOverlay()
    {
        GlobalState global;
        global.initApp(12, Config{});
        UiContext context(global.container(), global);
        ManualTimerSource clock;
        {
            MessageOverlay overlay(nullptr, &clock);
            overlay.attach(&context);
            context.showCommonMessage(QStringLiteral("hello"));
            QCOMPARE(overlay.currentText(), QStringLiteral("hello"));
        }
        context.showCommonMessage(QStringLiteral("only logged")); // the overlay is gone
    }

    void cardStaysNarrowAndCutsLongTexts()
    {
        CardHost shown(1200);
        QVERIFY2(shown.object, qPrintable(shown.error));
        QObject *object = shown.object.get();
        auto *host = qobject_cast<QQuickItem *>(object);
        MessageOverlay *overlay = shown.overlay;
        QString longText;
        for (int i = 0; i < 60; ++i)
            longText += QStringLiteral("a long notice ");
        overlay->show(longText);
        auto *card = object->findChild<QQuickItem *>(QStringLiteral("overlayCard"));
        auto *text = object->findChild<QQuickItem *>(QStringLiteral("overlayText"));
        QVERIFY(card && text);
        QTRY_VERIFY(card->isVisible());
        QCOMPARE(card->width(), 500.0);
        QTRY_VERIFY(text->property("truncated").toBool());
        QTRY_COMPARE(text->property("lineCount").toInt(), 6); // laid out at the card's width
        // At the right, below the top bar and its margin.
        QTRY_COMPARE(card->scale(), 1.0); // faded in
        QCOMPARE(card->mapToItem(host, QPointF(card->width(), 0)).x(), 1200.0 - 12);
        QCOMPARE(card->mapToItem(host, QPointF(0, 0)).y(), 56.0 + 8);
        QVERIFY(card->height() >= 54);
        overlay->dismissMessage(overlay->currentId());
        QTRY_VERIFY(!card->isVisible());
    }

    // One notice gives way to the next by a fade-through: the old one
    // fades out with its text, then the new one fades in growing to its
    // size, over about 300 ms; no frame shows the new text on the old
    // notice's fade nor the two at once.
    void noticesChangeByAFadeThrough()
    {
        CardHost shown(800);
        QVERIFY2(shown.object, qPrintable(shown.error));
        auto *card = shown.object->findChild<QQuickItem *>(QStringLiteral("overlayCard"));
        auto *text = shown.object->findChild<QQuickItem *>(QStringLiteral("overlayText"));
        QVERIFY(card && text);
        shown.overlay->show(QStringLiteral("first"));
        shown.overlay->show(QStringLiteral("second"));
        QTRY_VERIFY(card->opacity() == 1.0 && card->scale() == 1.0);
        QCOMPARE(text->property("text").toString(), QStringLiteral("first"));

        struct Frame {
            QString text;
            double opacity;
            double scale;
        };
        QList<Frame> frames;
        QObject::connect(&shown.window, &QQuickWindow::afterAnimating, card, [&] {
            frames.append({text->property("text").toString(), card->opacity(), card->scale()});
        });
        QElapsedTimer clock;
        clock.start();
        shown.overlay->dismissMessage(shown.overlay->currentId());
        QTRY_VERIFY(text->property("text").toString() == QStringLiteral("second") && card->opacity() == 1.0
                    && card->scale() == 1.0);
        QVERIFY2(clock.elapsed() >= 300, qPrintable(QString::number(clock.elapsed())));
        qsizetype swap = 0;
        while (swap < frames.size() && frames[swap].text == QStringLiteral("first"))
            ++swap;
        QVERIFY(swap > 0 && swap < frames.size());
        for (qsizetype i = 1; i < swap; ++i) // fading out, at its size
            QVERIFY(frames[i].opacity <= frames[i - 1].opacity && frames[i].scale == 1.0);
        for (qsizetype i = swap; i < frames.size(); ++i) {
            QCOMPARE(frames[i].text, QStringLiteral("second"));
            if (i > swap)
                QVERIFY(frames[i].opacity >= frames[i - 1].opacity && frames[i].scale >= frames[i - 1].scale);
        }
        // Unless the machine drew one frame in the whole fade-in, the new
        // notice came in faint and small.
        QVERIFY(frames.size() - swap == 1 || (frames[swap].opacity < 1.0 && frames[swap].scale < 1.0));
    }

    // The longest notice the program sends of its own (the keyring's refusal
    // of the WebDAV password) is shown whole in a narrow window, in every
    // language.
    void cardShowsTheKeyringNoticeWhole_data()
    {
        QTest::addColumn<QString>("language");
        for (const char *language : {"en", "ru", "ja", "zh_CN"})
            QTest::newRow(language) << QString::fromLatin1(language);
    }
    void cardShowsTheKeyringNoticeWhole()
    {
        QFETCH(QString, language);
        Messages::load(LocaleParts{language, {}, {}});
        const auto english = qScopeGuard([] { Messages::load(LocaleParts{QStringLiteral("en"), {}, {}}); });
        CardHost shown(680);
        QVERIFY2(shown.object, qPrintable(shown.error));
        const QString notice = msg::webDavPasswordNotKept();
        QVERIFY(notice != Messages::english(QStringLiteral("webDavPasswordNotKept")) || language == u"en");
        shown.overlay->show(notice);
        auto *card = shown.object->findChild<QQuickItem *>(QStringLiteral("overlayCard"));
        auto *text = shown.object->findChild<QQuickItem *>(QStringLiteral("overlayText"));
        QVERIFY(card && text);
        QTRY_VERIFY(card->isVisible());
        // Japanese breaks between its words only ("保存できませんでした" whole).
        QTRY_COMPARE(text->property("text").toString(), ui::wholeWords(notice));
        QCOMPARE(text->property("text").toString() != notice, language == u"ja");
        QTRY_VERIFY(text->property("lineCount").toInt() > 1); // laid out
        QVERIFY2(!text->property("truncated").toBool(), qPrintable(QString::number(text->property("lineCount").toInt())));
        QVERIFY(card->height() >= text->height() + 16);
    }
};

QV_TEST_MAIN(TstMessageOverlay)
#include "tst_message_overlay.moc"
