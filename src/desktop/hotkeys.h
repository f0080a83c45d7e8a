#pragma once
// System-wide hotkeys. Each bound `HotKeyAction` becomes a key grab on the X
// server (the key is a physical key, so it is mapped to the server's key code
// directly, whatever the keyboard layout); a press comes out as
// `hotActionTriggered` and the application runs the matching action.
//
// Where keys cannot be grabbed (Wayland, offscreen, a build without xcb) a
// registration run registers nothing and says so in its result; it does not
// fail, because the rest of the application works the same without hotkeys.

#include "model/settings.h"
#include "model/util_error.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace qv {

// One registered hotkey; `name` is a fresh random (version 4) UUID text per
// registration.
struct HotKeyRegistration {
    HotKeyAction entry;
    QString name;
};

struct HotKeyRunResult {
    bool supported = true;
    int registered = 0; // entries with a key that are now grabbed
};

// A run in which at least one hotkey could not be registered. The others of
// the run stay registered. Codes: "hotkey_taken" (another program holds the
// combination), "hotkey_unsupported" (a key or modifier this desktop cannot
// grab).
class HotKeyError : public AppError {
public:
    using AppError::AppError;
};

// The X key code of a physical key (USB HID usage, page 0x07 in the upper 16
// bits) on a server with the usual Linux key codes; none for keys without one.
[[nodiscard]] std::optional<quint8> x11KeycodeForPhysicalKey(qint64 key);
// Whether a shortcut can end on `key`: a key the keyboard reports on its
// own (it has a Linux input key code) that is no modifier's key. A key the
// recorder could not tell apart, or a modifier seen as the last key (the
// real key kept by the system), is none.
[[nodiscard]] bool isShortcutKey(qint64 key);

class GlobalHotkeys : public QObject {
    Q_OBJECT
public:
    explicit GlobalHotkeys(QObject *parent = nullptr);
    ~GlobalHotkeys() override;

    // True when this session can grab keys system-wide (an X11 session).
    [[nodiscard]] bool isSupported() const;

    // Unregisters every hotkey of the application, then registers each entry
    // that has a key (entries without one stay unbound). When some entries
    // fail, the others are still registered and HotKeyError is thrown once
    // all have been tried.
    HotKeyRunResult registerHotKeys(const std::vector<HotKeyAction> &actions);
    // For a subscriber to the stored list: runs `registerHotKeys` only when the
    // list differs element by element from the one seen last (always on the
    // first call); none when nothing had to change.
    std::optional<HotKeyRunResult> followHotKeyActions(const std::vector<HotKeyAction> &actions);
    void unregisterAll();

    [[nodiscard]] const std::vector<HotKeyRegistration> &registrations() const { return m_registrations; }

signals:
    void hotActionTriggered(qv::HotAction action);

private:
    struct Native;
    friend struct Native;
    void dispatch(HotAction action);

    std::unique_ptr<Native> m_native;
    std::vector<HotKeyRegistration> m_registrations;
    std::optional<std::vector<HotKeyAction>> m_lastSeen;
};

} // namespace qv
