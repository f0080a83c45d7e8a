#pragma once
// The shell's view model: the destinations of the bar or the rail, the
// current page, the layout the window width asks for, the rail's labels, and
// the window size the application needs for its own layout decisions. Page
// changes only set the current page label; the views follow it.

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace qv {
class NavigationListModel;
class UiContext;

class ShellViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QObject *navigationItems READ navigationItems CONSTANT)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY navigationChanged)
    Q_PROPERTY(QString currentPage READ currentPage NOTIFY navigationChanged)
    // Below 600 logical pixels: the bar and the mobile destinations.
    Q_PROPERTY(bool compact READ compact NOTIFY navigationChanged)
    // "mobile", "laptop" or "desktop".
    Q_PROPERTY(QString viewMode READ viewMode NOTIFY navigationChanged)
    Q_PROPERTY(bool showLabel READ showLabel NOTIFY settingsChanged)
    Q_PROPERTY(bool animateToPage READ animateToPage NOTIFY settingsChanged)
    // The index changed because the destinations did (the layout crossed a
    // breakpoint, the proxies item came or went, an unlisted page fell back
    // to the first): the page host jumps instead of sliding.
    Q_PROPERTY(bool ignoreAnimation READ ignoreAnimation NOTIFY navigationChanged)

public:
    explicit ShellViewModel(QObject *parent = nullptr);
    ~ShellViewModel() override;

    // For tests and hosts that create the model outside QML.
    void attach(UiContext *context);

    void classBegin() override;
    void componentComplete() override {}

    [[nodiscard]] QObject *navigationItems() const;
    [[nodiscard]] int currentIndex() const { return m_currentIndex; }
    [[nodiscard]] QString currentPage() const { return m_currentPage; }
    [[nodiscard]] bool compact() const { return m_viewMode == QLatin1String("mobile"); }
    [[nodiscard]] QString viewMode() const { return m_viewMode; }
    [[nodiscard]] bool showLabel() const { return m_showLabel; }
    [[nodiscard]] bool animateToPage() const { return m_animateToPage; }
    [[nodiscard]] bool ignoreAnimation() const { return m_ignoreAnimation; }

    // Shows the page of `label`; the page already shown: `pageReselected`.
    Q_INVOKABLE void toPage(const QString &label);
    Q_INVOKABLE void toggleLabels();
    // The window's content size after a layout; stored after the frame.
    Q_INVOKABLE void updateViewSize(double width, double height);
    // How wide the rail is (0 in the compact layout). Reported by the rail
    // itself: a difference with the window's width, which is stored a frame
    // late, stays wrong after a resize.
    Q_INVOKABLE void updateSideWidth(double sideWidth);
    // Nothing left to pop on the current page: the window's own back (hide
    // when "minimize on exit" is on, else the exit sequence). False, doing
    // nothing, while a BackBlock holds the back (a page in search mode):
    // the page's own guard answers it then.
    Q_INVOKABLE bool back();
    // The application menu's Quit (Ctrl+Q): the exit sequence, whatever
    // "minimize on exit" says.
    Q_INVOKABLE void quit();
    // The page of a label: its module's page, or the shell's placeholder
    // while no module provides one.
    Q_INVOKABLE QUrl pageUrl(const QString &label) const;

signals:
    void navigationChanged();
    void settingsChanged();
    // The destination of the page already shown was chosen again: the page
    // host returns that page to its first view.
    void pageReselected();
    // The window's own back runs (hide, or the exit sequence).
    void windowBackRequested();

private:
    void readNavigation();
    void readSettings();

    struct State;
    std::unique_ptr<State> m_state;
    std::unique_ptr<NavigationListModel> m_items;
    QPointer<UiContext> m_context;
    int m_currentIndex = 0;
    QString m_currentPage;
    QString m_viewMode = QStringLiteral("desktop");
    bool m_showLabel = true;
    bool m_animateToPage = true;
    bool m_ignoreAnimation = false;
    // The next reading comes from the fall-back to the first page.
    bool m_fallingBack = false;
};

} // namespace qv
