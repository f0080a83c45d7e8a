#pragma once
// The hotkey page: one row per bindable action with its shortcut, and the
// recorder that turns key events into a binding and stores it unless it is
// incomplete or already taken.

#include <QObject>
#include <QQmlParserStatus>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace qv {
class UiContext;

class HotkeyViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // [{action, title, subtitle}] in the order of the actions.
    Q_PROPERTY(QVariantList items READ items NOTIFY changed)
    Q_PROPERTY(QString recordingTitle READ recordingTitle NOTIFY recordingChanged)
    Q_PROPERTY(QStringList recordedCaps READ recordedCaps NOTIFY recordingChanged)
public:
    explicit HotkeyViewModel(QObject *parent = nullptr);
    ~HotkeyViewModel() override;
    void classBegin() override;
    void componentComplete() override {}
    void attach(UiContext *context);

    QVariantList items() const;
    QString recordingTitle() const;
    QStringList recordedCaps() const;

    // Starts recording for an action ("start", "view", ...).
    Q_INVOKABLE void beginRecording(const QString &action);
    // A key press or repeat while the recorder is open, and a key let go.
    Q_INVOKABLE void recordKey(int qtKey, int modifiers, quint32 nativeScanCode = 0);
    Q_INVOKABLE void releaseKey(int qtKey, quint32 nativeScanCode = 0);
    // Stores the recorded shortcut, or says why not.
    Q_INVOKABLE void confirm();
    // Leaves the action without a key.
    Q_INVOKABLE void remove();

signals:
    void changed();
    void recordingChanged();

private:
    struct State;
    std::unique_ptr<State> m_state;
    UiContext *m_context = nullptr;
};

} // namespace qv
