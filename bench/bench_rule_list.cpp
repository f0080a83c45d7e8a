// A timed run, not a Google Benchmark: the global added-rules page over
// 10,000 rules (as many as one import may bring) in a real offscreen window,
// over a real SQLite file. Prints, as the median and the worst of several
// runs, the UI thread's time from creating the page to the first frame that
// shows its rows, and of one selection tap: from the tap to the frame that
// shows the check mark, apart for the taps that enter or leave selection
// mode, which also change the header; and "Select all" pressed twice (all,
// then none). The offscreen window renders on the UI thread, so all include
// the drawing.
//
//   build/bench/bench_rule_list [rules]
#include "app/actions/rules_action.h"
#include "app/startup/global_state.h"
#include "app/state/db_providers.h"
#include "bench_support.h"
#include "storage/app_database.h"
#include "ui/controls/context.h"
#include "ui/pages/rules/rule_list_model.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <vector>

Q_IMPORT_QML_PLUGIN(Quorvel_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Quorvel_Pages_RulesPlugin)

namespace {

template <class F>
bool runUntil(F done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Runs the loop until the window has swapped one more frame; answers the
// nanoseconds from `clock` at that swap.
qint64 nextFrame(QQuickWindow &window, const QElapsedTimer &clock)
{
    qint64 at = -1;
    const auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, &window,
                                             [&] { at = clock.nsecsElapsed(); });
    window.requestUpdate();
    runUntil([&] { return at >= 0; }, 5000);
    QObject::disconnect(connection);
    return at;
}

void report(const char *what, std::vector<double> values, double target)
{
    std::sort(values.begin(), values.end());
    const double median = values[values.size() / 2];
    std::printf("%-28s median %7.2f ms   worst %7.2f ms   (target <= %.0f ms)\n", what, median, values.back(), target);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;

    QTemporaryDir dir;
    qv::GlobalState global;
    qv::state::Container &c = global.initApp(14, qv::Config());
    qv::AppDatabase db(dir.filePath(QStringLiteral("bench.sqlite")));
    qv::state::DbProviders providers(c, db);
    c.setService<qv::state::DbProviders>(&providers);
    qv::UiContext context(c, global);

    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("DOMAIN-SUFFIX,site%1.example.com,%2\n").arg(i).arg(i % 3 ? "DIRECT" : "Proxy");
    qv::RulesAction rules(providers);
    const auto imported = qv::bench::await(rules.importRules(text, std::nullopt));
    qv::state::Subscription feed = providers.attachGlobalRules();
    if (!imported.isSuccess() || !runUntil([&] { return c.read(qv::state::globalRulesProvider).valueOr().size() == size_t(count); }, 60000)) {
        std::fprintf(stderr, "the rules were not stored\n");
        return 1;
    }

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    qv::UiContext::install(&engine, &context);
    QQuickWindow window;
    window.resize(1000, 700);
    window.show();
    runUntil([] { return false; }, 200);

    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Quorvel/Pages/Rules/AddedRulesView.qml")));
    if (!component.isReady()) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    std::vector<double> opening;
    std::vector<double> taps;
    std::vector<double> modeTaps; // the taps that enter or leave selection mode
    std::vector<double> selectAll;
    for (int run = 0; run < 7; ++run) {
        QElapsedTimer clock;
        clock.start();
        auto *view = qobject_cast<QQuickItem *>(component.create());
        if (!view) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            return 1;
        }
        view->setParentItem(window.contentItem());
        view->setSize(QSizeF(1000, 700));
        auto *model = view->findChild<qv::RuleListModel *>();
        // The rows are read from the loaded list as the page starts.
        if (!model || model->count() != count) {
            std::fprintf(stderr, "the page did not show the rules\n");
            return 1;
        }
        opening.push_back(double(nextFrame(window, clock)) / 1e6);

        for (int tap = 0; tap < 10; ++tap) {
            const QString id = model->data(model->index(tap % 5), qv::RuleListModel::IdRole).toString();
            QElapsedTimer tapClock;
            tapClock.start();
            model->toggle(id);
            const double took = double(nextFrame(window, tapClock)) / 1e6;
            (tap == 0 || tap == 9 ? modeTaps : taps).push_back(took);
        }
        // Select all, then all again (which clears the selection).
        for (int twice = 0; twice < 2; ++twice) {
            QElapsedTimer allClock;
            allClock.start();
            model->selectAll();
            selectAll.push_back(double(nextFrame(window, allClock)) / 1e6);
        }
        delete view;
        runUntil([] { return false; }, 50);
    }
    std::printf("%d rules\n", count);
    report("opening (to first frame)", opening, 100);
    report("selection tap (to frame)", taps, 8);
    report("tap into/out of selection", modeTaps, 8);
    report("select all / none", selectAll, 100);
    qv::UiContext::install(&engine, nullptr);
    return 0;
}
