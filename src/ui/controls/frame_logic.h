#pragma once
// What the page frame, the sheet presenters and the dialogs ask of C++: the
// layout (compact or not, from the application), which kind of sheet a
// request becomes, size limits, and the lookups of the nearest sheet scope,
// page scope and page stack from an item.

#include <QObject>
#include <QQuickItem> // complete: the invokables hand items to QML
#include <QSizeF>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QQmlEngine;
class QJSEngine;

namespace qv {
class UiContext;

class FrameLogic : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Frame)
    QML_SINGLETON
    // The mobile (compact) view: a window at most 600 wide.
    Q_PROPERTY(bool compact READ compact NOTIFY compactChanged)
    // A page is being moved in or out (a page stack's push or pop, the
    // compact layout's slide between destinations): a picture of the window
    // taken now would hold it half way.
    Q_PROPERTY(bool pageMoving READ pageMoving NOTIFY pageMovingChanged)
    // The window's first frame is on the screen. What the first view does
    // not need in its first frame waits for it: a raised control's shadow is
    // drawn into a layer of its own, and a software renderer compiles
    // programs for such a layer, on the way to the frame, the first time.
    Q_PROPERTY(bool firstFrameShown READ firstFrameShown NOTIFY firstFrameShownChanged)

public:
    // The numbers of `ui::SheetType` and `ui::SheetRequest`.
    enum SheetType { Page = 0, BottomSheet = 1, SideSheet = 2 };
    Q_ENUM(SheetType)
    enum SheetRequest { Sheet = 0, SheetPage = 1, AdaptiveSheet = 2 };
    Q_ENUM(SheetRequest)

    explicit FrameLogic(UiContext *context, QObject *parent = nullptr);
    ~FrameLogic() override;
    static FrameLogic *create(QQmlEngine *engine, QJSEngine *);

    [[nodiscard]] bool compact() const { return m_compact; }
    [[nodiscard]] bool pageMoving() const { return !m_movers.isEmpty(); }
    [[nodiscard]] bool firstFrameShown() const { return m_firstFrameShown; }
    void noteFirstFrameShown();
    // What moves a page says when it starts and ends; one destroyed while
    // moving counts as ended.
    Q_INVOKABLE void setPageMoving(QObject *mover, bool moving);

    // {container, content}: where the content goes and what it is told.
    Q_INVOKABLE QVariantMap chooseSheet(int request, bool pageWhenWide = true) const;
    Q_INVOKABLE double sideSheetMaxWidth(double requested) const;
    Q_INVOKABLE double bottomSheetMaxHeight(double windowHeight, bool scrollControlled) const;
    Q_INVOKABLE double bottomSheetHeight(double windowHeight, double contentHeight, bool scrollControlled,
                                         bool holdsPage) const;
    Q_INVOKABLE QSizeF dialogContentBox(double windowWidth, double windowHeight) const;
    // Orders a dialog's parts for Tab as they are laid out: its `header`
    // before its `content` and its `footer` after it (the popup holds its
    // footer first, and the focus chain follows the order of the children).
    Q_INVOKABLE void tabInLayoutOrder(QQuickItem *header, QQuickItem *content, QQuickItem *footer) const;
    // Orders a view's delegate among its shown siblings by their `index`,
    // as the view lays them out: the view makes and reuses its delegates in
    // whatever order it scrolls, and Tab would follow that order instead.
    Q_INVOKABLE void tabInIndexOrder(QQuickItem *delegate) const;

    // The nearest item around `item` (itself included) marked as a scope of
    // `kind` ("sheet", "page"): its `scopeKind` property names the kind.
    // None outside any.
    Q_INVOKABLE QQuickItem *nearestScope(QQuickItem *item, const QString &kind) const;
    // The page stack `item` is shown in; none outside one.
    Q_INVOKABLE QQuickItem *nearestStack(QQuickItem *item) const;
    // The item a popup opened from `context` hangs under, so that it finds
    // the window: `context` itself when it is an item; for a popup (a
    // dialog, a sheet: objects, not items) the item that shows its content.
    Q_INVOKABLE QQuickItem *popupParent(QObject *context) const;
    // Whether the guards inside `content` let it be popped.
    Q_INVOKABLE bool mayPop(QQuickItem *content) const;
    // The page of a navigation label: its module's page, or the shell's
    // placeholder while no module provides one.
    Q_INVOKABLE QUrl pageUrl(const QString &label) const { return pageUrlFor(label); }
    [[nodiscard]] static QUrl pageUrlFor(const QString &label);
    // A page of the window has been built and is drawn from the next frame
    // on (pages are built over several frames after the window shows): a
    // picture of the window taken before lacks it.
    Q_INVOKABLE void notePageBuilt() { emit pageBuilt(); }

signals:
    void compactChanged();
    void firstFrameShownChanged();
    void pageBuilt();
    void pageMovingChanged();

private:
    struct Subscription;
    std::unique_ptr<Subscription> m_subscription;
    bool m_compact = false;
    bool m_firstFrameShown = false;
    QList<QObject *> m_movers;
};

} // namespace qv
