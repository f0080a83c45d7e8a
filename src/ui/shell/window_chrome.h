#pragma once
// What the shell draws around the pages besides the pages themselves: the
// title strip over the top band of a narrow window (drag to move, double
// click to maximise or restore), the "PRE" corner banner of pre-release
// builds, where the message overlay starts, and the in-window close shortcut
// that sends the window to the background.

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace qv {
class UiContext;
class WindowManager;

class WindowChrome : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // The strip is laid over a free band at the top of the narrow layout.
    Q_PROPERTY(bool stripShown READ stripShown NOTIFY changed)
    Q_PROPERTY(double stripHeight READ stripHeight CONSTANT)
    // Only where the system draws no title of its own.
    Q_PROPERTY(bool stripShowsName READ stripShowsName CONSTANT)
    Q_PROPERTY(bool maximized READ maximized NOTIFY changed)
    Q_PROPERTY(bool alwaysOnTop READ alwaysOnTop NOTIFY changed)
    Q_PROPERTY(bool preRelease READ preRelease NOTIFY changed)
    // The banner's own colours, the same in every theme (a red ribbon with
    // white text and a black shadow), so it reads as a build mark, not as
    // part of the interface.
    Q_PROPERTY(QColor bannerColor READ bannerColor CONSTANT)
    Q_PROPERTY(QColor bannerTextColor READ bannerTextColor CONSTANT)
    Q_PROPERTY(QColor bannerShadow READ bannerShadow CONSTANT)
    // Where the message overlay's notices start (below the page's top bar).
    Q_PROPERTY(double overlayTopOffset READ overlayTopOffset NOTIFY changed)

public:
    explicit WindowChrome(QObject *parent = nullptr);
    ~WindowChrome() override;

    // `window` none: the runtime's window, if any. Tests name their own.
    void attach(UiContext *context, WindowManager *window = nullptr);
    void classBegin() override;
    void componentComplete() override {}

    [[nodiscard]] bool stripShown() const { return m_stripShown; }
    [[nodiscard]] static double stripHeight();
    [[nodiscard]] static bool stripShowsName();
    [[nodiscard]] bool maximized() const { return m_maximized; }
    [[nodiscard]] bool alwaysOnTop() const { return m_alwaysOnTop; }
    [[nodiscard]] bool preRelease() const { return m_preRelease; }
    [[nodiscard]] static QColor bannerColor() { return QColor(183, 28, 28, 160); }
    [[nodiscard]] static QColor bannerTextColor() { return QColor(255, 255, 255); }
    [[nodiscard]] static QColor bannerShadow() { return QColor(0, 0, 0, 127); }
    [[nodiscard]] double overlayTopOffset() const { return m_overlayTopOffset; }

    // Double click on the strip: maximised windows are restored, others
    // maximised; the state is read back afterwards.
    Q_INVOKABLE void toggleMaximize();
    // A press-and-drag on the strip moves the window natively.
    Q_INVOKABLE void startDrag();
    // The in-window close shortcut: the settings are written and the window
    // hides, whatever "minimize on exit" says.
    Q_INVOKABLE void closeWindow();
    // Tests replace what the close shortcut runs.
    void setCloseHandler(std::function<void()> handler) { m_close = std::move(handler); }

signals:
    void changed();

private:
    void read();

    struct Subscriptions;
    std::unique_ptr<Subscriptions> m_subscriptions;
    QPointer<UiContext> m_context;
    QPointer<WindowManager> m_window;
    std::function<void()> m_close;
    bool m_stripShown = false;
    bool m_maximized = false;
    bool m_alwaysOnTop = false;
    bool m_preRelease = false;
    double m_overlayTopOffset = 56;
};

} // namespace qv
