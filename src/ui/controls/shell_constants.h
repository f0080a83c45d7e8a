#pragma once
// Paddings and sizes many pages share. They are taken once, at the first
// use, and stay fixed for the life of the program (a later change of the
// text scale does not move laid-out sections).

#include <QObject>
#include <QPointer>
#include <QQuickItem>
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

signals:
    void ribbonChanged();

private:
    QVariantMap m_item;
    QVariantMap m_header;
    double m_bannerInset = 0;
    QPointer<QQuickItem> m_ribbon;
};

} // namespace qv
