#pragma once
// Marks the window's back as taken while it lives and is active: a page in
// search mode holds one, so the window's back leaves search mode rather
// than the program. `backBlockProvider` is true while any active block of a
// context is in place; it follows a change after the current turn of the
// event loop, so a block replaced by another in one turn never lets it drop.

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

namespace qv {

class UiContext;

class BackBlock : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
public:
    explicit BackBlock(QObject *parent = nullptr);
    ~BackBlock() override;

    void classBegin() override;
    void componentComplete() override;
    // For blocks made in C++ (tests): the context whose provider it marks.
    void attach(UiContext *context);

    [[nodiscard]] bool active() const { return m_active; }
    void setActive(bool active);

signals:
    void activeChanged();

private:
    [[nodiscard]] bool blocking() const { return m_placed && m_active && m_context; }
    static void scheduleUpdate(UiContext *context);

    QPointer<UiContext> m_context;
    bool m_placed = false;
    bool m_active = true;
};

} // namespace qv
