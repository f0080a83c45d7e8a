#pragma once
// Paddings and sizes many pages share. They are taken once, at the first
// use, and stay fixed for the life of the program (a later change of the
// text scale does not move laid-out sections).

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace qv {

class ShellConstants : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double titleBarHeight READ titleBarHeight CONSTANT)
    Q_PROPERTY(QVariantMap sectionItemPadding READ sectionItemPadding CONSTANT)
    Q_PROPERTY(QVariantMap sectionHeaderPadding READ sectionHeaderPadding CONSTANT)
    // What a page's bar at the window's top-right corner keeps free at its
    // end for the "PRE" ribbon across that corner; 0 without the ribbon.
    Q_PROPERTY(double bannerInset READ bannerInset CONSTANT)
    // The shell's ribbon, which registers itself here: a bar keeps room for
    // it only in the window that shows it.
    Q_PROPERTY(QQuickItem *ribbon READ ribbon WRITE setRibbon NOTIFY ribbonChanged)
    // The notice card's place in the window while one is up (empty when
    // none is): the shell's message overlay keeps it here, so that a sheet's
    // rows can keep clear of a card it cannot sit beside.
    Q_PROPERTY(QRectF noticeArea READ noticeArea WRITE setNoticeArea NOTIFY noticeAreaChanged)
public:
    explicit ShellConstants(double spacingScale, bool preRelease = false, QObject *parent = nullptr);
    static ShellConstants *create(QQmlEngine *engine, QJSEngine *);

    [[nodiscard]] static double titleBarHeight() { return 28; }
    [[nodiscard]] QVariantMap sectionItemPadding() const { return m_item; }
    [[nodiscard]] QVariantMap sectionHeaderPadding() const { return m_header; }
    [[nodiscard]] double bannerInset() const { return m_bannerInset; }
    // The room a bar ending at `bar`'s top-right corner keeps free: the
    // banner's inset while that corner is the window's (within 16 of its
    // top) and the window shows the ribbon there, else 0 (also for a bar in
    // a sheet or dialog, which is drawn over the ribbon). The widths are the
    // ones a binding follows.
    [[nodiscard]] Q_INVOKABLE double bannerInsetAt(QQuickItem *bar, double barWidth, double windowWidth) const;
    [[nodiscard]] QQuickItem *ribbon() const { return m_ribbon; }
    void setRibbon(QQuickItem *ribbon);
    [[nodiscard]] QRectF noticeArea() const { return m_noticeArea; }
    void setNoticeArea(const QRectF &area);
    // How far below `top` (in `frame`'s own coordinates) the notice card
    // reaches within `frame`'s width: the room a frame in a sheet or dialog
    // keeps above its content so that the card covers none of it. 0 with no
    // card, beside the frame, or for a frame of the page itself, which the
    // card is meant to lie over for its few seconds.
    [[nodiscard]] Q_INVOKABLE double noticeRoomAt(QQuickItem *frame, double top) const;

signals:
    void ribbonChanged();
    void noticeAreaChanged();

private:
    QVariantMap m_item;
    QVariantMap m_header;
    double m_bannerInset = 0;
    QPointer<QQuickItem> m_ribbon;
    QRectF m_noticeArea;
};

} // namespace qv
