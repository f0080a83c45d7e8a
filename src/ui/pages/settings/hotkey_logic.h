#pragma once
// Hotkey recording without QML: a key event (Qt key and held modifiers) to
// the physical key the settings store (USB HID usage, page 0x07), the text
// of a shortcut, and what Confirm does with a recorded one.

#include "model/result.h"
#include "model/settings.h"

#include <QString>

#include <optional>
#include <vector>

namespace qv::settings {

// The physical key of a Qt key on a US layout (a shifted punctuation key
// gives its unshifted key); none for keys without a usage.
std::optional<qint64> physicalKeyOfQtKey(int qtKey);
// The physical key of a key event: from the platform's scan code when it
// has one (X11 and Wayland: the Linux key code + 8), else from the Qt key;
// a key neither tells apart is still recorded, on a vendor page ("Unknown").
qint64 physicalKeyOfEvent(int qtKey, quint32 nativeScanCode);
// One key event into the edited value: the key becomes the event's key and
// the modifiers every held one (the Qt flags, and Caps Lock or Fn while
// their key is in `heldKeys`), less the modifier the key itself is.
HotKeyAction recordKeyEvent(HotKeyAction edited, qint64 key, Qt::KeyboardModifiers held,
                            const std::vector<qint64> &heldKeys = {});
// "A", "F5", "CTRL", "⌘", ... or "Unknown".
QString hotkeyKeyLabel(qint64 key);
// "⌘ SHIFT+K"; "" when no key is bound.
QString hotkeyText(const HotKeyAction &action);
// The key caps the recorder shows: modifiers, "+", key.
QStringList hotkeyCaps(const HotKeyAction &action);
// The stored entry for `action`, else one with no key.
HotKeyAction hotKeyFor(const std::vector<HotKeyAction> &list, HotAction action);
// The list with `edited` stored (its action's entry replaced, or appended),
// or the refusal: "incomplete_hotkey" without key or modifier, or with a
// key no shortcut can end on (isShortcutKey),
// "hotkey_conflict" when any entry already has that shortcut.
Result<std::vector<HotKeyAction>> storeHotKey(const std::vector<HotKeyAction> &list, const HotKeyAction &edited);
// The list with `action`'s entry left without key and modifiers.
std::vector<HotKeyAction> removeHotKey(std::vector<HotKeyAction> list, HotAction action);

} // namespace qv::settings
