/*
 * Answers what QML asks about layout, sheets, moving pages and the items around a given one. The
 * compact state is read once, then kept current by a listener, and chooseSheet decides with that
 * kept value. Size limits are passed on to functions in the ui namespace. The Tab helpers restack
 * sibling items, whose order Qt Quick's focus chain follows, and the lookups climb from an item
 * and return null when nothing fits.
 */
#include "ui/controls/frame_logic.h"

#include "app/state/app_state_providers.h"
#include "app/state/provider_container.h"
#include "ui/controls/context.h"
#include "ui/controls/frame_math.h"
#include "ui/controls/pop_guard.h"

#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>

#include <algorithm>
#include <utility>
#include <vector>

namespace qv {

struct FrameLogic::Subscription {
    // The listener captures the FrameLogic, so the subscription is held as its member and goes
    // when it goes.
    state::Subscription compact;
};

FrameLogic::FrameLogic(UiContext *context, QObject *parent)
    : QObject(parent), m_subscription(std::make_unique<Subscription>())
{
    // Without a context the layout stays non-compact and nothing is listened to.
    if (!context)
        return;
    auto &c = context->container();
    m_compact = c.read(state::isMobileViewProvider);
    m_subscription->compact = c.listen(state::isMobileViewProvider, [this](const bool &compact) {
        // Only a real change is passed on, so bindings on compact are not run again for the same
        // value.
        if (compact == m_compact)
            return;
        m_compact = compact;
        emit compactChanged();
    });
}

FrameLogic::~FrameLogic() = default;

FrameLogic *FrameLogic::create(QQmlEngine *engine, QJSEngine *)
{
    return new FrameLogic(UiContext::forEngine(engine));
}

void FrameLogic::noteFirstFrameShown()
{
    // Goes from false to true once and never back, so the signal comes at most once.
    if (m_firstFrameShown)
        return;
    m_firstFrameShown = true;
    emit firstFrameShownChanged();
}

void FrameLogic::setPageMoving(QObject *mover, bool moving)
{
    // Repeating the current state does nothing: a mover counts once however often it says it
    // started, and one end is enough.
    if (!mover || m_movers.contains(mover) == moving)
        return;
    // The signal marks the first start and the last end. If A and B overlap, it comes when A
    // starts and when the later of the two ends, not in between.
    const bool was = pageMoving();
    if (moving) {
        m_movers.append(mover);
        // By the time this runs the mover is mostly torn down, so the pointer is only compared,
        // never used as an object.
        connect(mover, &QObject::destroyed, this, [this](QObject *gone) {
            const bool before = pageMoving();
            m_movers.removeAll(gone);
            if (before != pageMoving())
                emit pageMovingChanged();
        });
    } else {
        m_movers.removeAll(mover);
        // Without this, each further move by the same object would add another destroyed handler.
        disconnect(mover, &QObject::destroyed, this, nullptr);
    }
    if (was != pageMoving())
        emit pageMovingChanged();
}

QVariantMap FrameLogic::chooseSheet(int request, bool pageWhenWide) const
{
    // Uses the layout at the moment of the call; the returned map does not follow a later change
    // of compact.
    const ui::SheetChoice choice = ui::chooseSheet(ui::SheetRequest(request), m_compact, pageWhenWide);
    return {{QStringLiteral("container"), int(choice.container)}, {QStringLiteral("content"), int(choice.content)}};
}

double FrameLogic::sideSheetMaxWidth(double requested) const
{
    return ui::sideSheetMaxWidth(requested);
}

double FrameLogic::bottomSheetMaxHeight(double windowHeight, bool scrollControlled) const
{
    return ui::bottomSheetMaxHeight(windowHeight, scrollControlled);
}

double FrameLogic::bottomSheetHeight(double windowHeight, double contentHeight, bool scrollControlled,
                                     bool holdsPage) const
{
    return ui::bottomSheetHeight(windowHeight, contentHeight, scrollControlled, holdsPage);
}

QSizeF FrameLogic::dialogContentBox(double windowWidth, double windowHeight) const
{
    return ui::dialogContentBox(QSizeF(windowWidth, windowHeight));
}

void FrameLogic::tabInLayoutOrder(QQuickItem *header, QQuickItem *content, QQuickItem *footer) const
{
    if (!content)
        return;
    // Stacking works only between children of one parent. It also sets the painting order among
    // items of equal z, so the content is drawn over the header.
    if (header && header->parentItem() == content->parentItem())
        header->stackBefore(content);
    if (footer && footer->parentItem() == content->parentItem())
        footer->stackAfter(content);
}

void FrameLogic::tabInIndexOrder(QQuickItem *delegate) const
{
    QQuickItem *parent = delegate ? delegate->parentItem() : nullptr;
    if (!parent || !delegate->property("index").isValid())
        return;
    // All the shown siblings are put in index order, not this one alone
    // among them: rows arriving above renumber every row, one row at a
    // time, so a row placed by the others' numbers still to change would
    // stay out of place. The last row renumbered sees them all final.
    // Pooled delegates (hidden, their index stale) do not count; under a
    // hidden view every sibling counts: which of them are pooled cannot be
    // told.
    std::vector<std::pair<int, QQuickItem *>> shown;
    for (QQuickItem *sibling : parent->childItems()) {
        // The delegate asked about is kept even when hidden.
        if (sibling != delegate && !sibling->isVisible() && parent->isVisible())
            continue;
        bool has = false;
        // Children without a numeric index, which are not delegates, fail the conversion and are
        // left where they are.
        const int at = sibling->property("index").toInt(&has);
        if (has)
            shown.emplace_back(at, sibling);
    }
    const auto byIndex = [](const auto &a, const auto &b) { return a.first < b.first; };
    if (std::is_sorted(shown.begin(), shown.end(), byIndex))
        return;
    std::stable_sort(shown.begin(), shown.end(), byIndex);
    // For children with indexes 2, 0, 1, item 1 is put after 0, then 2 after 1, giving 0, 1, 2.
    // The stable sort keeps rows that share a number for a moment, while being renumbered, in
    // their present order.
    for (size_t k = 1; k < shown.size(); ++k)
        shown[k].second->stackAfter(shown[k - 1].second);
}

QQuickItem *FrameLogic::nearestScope(QQuickItem *item, const QString &kind) const
{
    // Starts at the item itself, so with nested scopes of one kind the innermost wins.
    for (QQuickItem *at = item; at; at = at->parentItem()) {
        if (at->property("scopeKind").toString() == kind)
            return at;
    }
    return nullptr;
}

QQuickItem *FrameLogic::nearestStack(QQuickItem *item) const
{
    for (QQuickItem *at = item; at; at = at->parentItem()) {
        // Matched by class name, which also covers types derived from it and needs no private Qt
        // header.
        if (at->inherits("QQuickStackView"))
            return at;
    }
    return nullptr;
}

QQuickItem *FrameLogic::popupParent(QObject *context) const
{
    // Climbs QObject parents rather than parent items, because a popup is an object without a
    // parent item.
    for (QObject *at = context; at; at = at->parent()) {
        if (auto *item = qobject_cast<QQuickItem *>(at))
            return item;
        // A popup's content item lives in the window's overlay while it is
        // shown, and in the popup's own item before.
        if (auto *content = at->property("contentItem").value<QQuickItem *>())
            return content;
    }
    return nullptr;
}

bool FrameLogic::mayPop(QQuickItem *content) const
{
    return PopGuard::mayPop(content);
}

QUrl FrameLogic::pageUrlFor(const QString &label)
{
    // "connections" -> "Connections": the module and file names of a page.
    const QString type = label.isEmpty() ? label : label.left(1).toUpper() + label.mid(1);
    const QString path = QStringLiteral("/Quorvel/Pages/%1/%1Page.qml").arg(type);
    // QFile wants the ":/" form of a resource path and a QUrl the "qrc:/" form of the same one.
    // Only the label's first letter is raised, so "connections" looks for
    // Connections/ConnectionsPage.qml; an empty label goes straight to the placeholder.
    if (!type.isEmpty() && QFile::exists(u':' + path))
        return QUrl(QStringLiteral("qrc:") + path);
    return QUrl(QStringLiteral("qrc:/Quorvel/Shell/PagePlaceholder.qml"));
}

} // namespace qv
