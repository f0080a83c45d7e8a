/*
 * Turns key events into stored shortcuts and stored shortcuts into display text. An event passes
 * through physicalKeyOfEvent to a 64-bit key code, recordKeyEvent puts that code and the held
 * modifiers into a HotKeyAction, and storeHotKey checks the result against the list before it
 * returns a new one. hotkeyKeyLabel turns a code back into text for hotkeyCaps and hotkeyText. The
 * functions work on values and hand back copies, so a caller's list stays as it was; the only
 * lasting data are two constant lookup tables.
 */
#include "ui/pages/settings/hotkey_logic.h"

#include "desktop/hotkeys.h"
#include "model/enum_traits.h"
#include "model/messages.h"

#include <algorithm>
#include <map>

namespace qv::settings {

namespace {

constexpr qint64 kKeyboardPage = 0x00070000;

// A stored key carries the page in its upper bits and the usage in the low 16, so A (0x04) becomes
// 0x00070004.
qint64 usage(int id) { return kKeyboardPage | id; }

// Several Qt keys may share one usage, because Qt reports the character typed while the stored
// value means the key itself: both 1 and ! map to 0x1E. The table is filled once, on first use,
// and is constant after that.
const std::map<int, int> &qtKeyUsages()
{
    static const std::map<int, int> table = [] {
        std::map<int, int> t;
        // Letters are consecutive on both sides, so the offset from A carries over: Key_C gives
        // 0x04 + 2 = 0x06.
        for (int k = Qt::Key_A; k <= Qt::Key_Z; ++k)
            t[k] = 0x04 + (k - Qt::Key_A);
        for (int k = Qt::Key_1; k <= Qt::Key_9; ++k)
            t[k] = 0x1E + (k - Qt::Key_1);
        // Zero needs its own line: its usage follows that of 9 (0x26), while Qt places Key_0
        // before Key_1.
        t[Qt::Key_0] = 0x27;
        // Shifted digits and punctuation of a US layout: the same key.
        const int shiftedDigits[] = {Qt::Key_Exclam, Qt::Key_At, Qt::Key_NumberSign, Qt::Key_Dollar, Qt::Key_Percent,
                                     Qt::Key_AsciiCircum, Qt::Key_Ampersand, Qt::Key_Asterisk, Qt::Key_ParenLeft};
        // The array holds the symbols in the order of the digits 1 to 9, so # at index 2 gets
        // 0x20, the same as Key_3. Its order is what ties each symbol to its digit.
        for (int i = 0; i < 9; ++i)
            t[shiftedDigits[i]] = 0x1E + i;
        t[Qt::Key_ParenRight] = 0x27;
        t[Qt::Key_Return] = t[Qt::Key_Enter] = 0x28;
        t[Qt::Key_Escape] = 0x29;
        t[Qt::Key_Backspace] = 0x2A;
        t[Qt::Key_Tab] = t[Qt::Key_Backtab] = 0x2B;
        t[Qt::Key_Space] = 0x2C;
        t[Qt::Key_Minus] = t[Qt::Key_Underscore] = 0x2D;
        t[Qt::Key_Equal] = t[Qt::Key_Plus] = 0x2E;
        t[Qt::Key_BracketLeft] = t[Qt::Key_BraceLeft] = 0x2F;
        t[Qt::Key_BracketRight] = t[Qt::Key_BraceRight] = 0x30;
        t[Qt::Key_Backslash] = t[Qt::Key_Bar] = 0x31;
        t[Qt::Key_Semicolon] = t[Qt::Key_Colon] = 0x33;
        t[Qt::Key_Apostrophe] = t[Qt::Key_QuoteDbl] = 0x34;
        t[Qt::Key_QuoteLeft] = t[Qt::Key_AsciiTilde] = 0x35;
        t[Qt::Key_Comma] = t[Qt::Key_Less] = 0x36;
        t[Qt::Key_Period] = t[Qt::Key_Greater] = 0x37;
        t[Qt::Key_Slash] = t[Qt::Key_Question] = 0x38;
        t[Qt::Key_CapsLock] = 0x39;
        for (int k = Qt::Key_F1; k <= Qt::Key_F12; ++k)
            t[k] = 0x3A + (k - Qt::Key_F1);
        t[Qt::Key_Home] = 0x4A;
        t[Qt::Key_PageUp] = 0x4B;
        t[Qt::Key_Delete] = 0x4C;
        t[Qt::Key_End] = 0x4D;
        t[Qt::Key_PageDown] = 0x4E;
        t[Qt::Key_Right] = 0x4F;
        t[Qt::Key_Left] = 0x50;
        t[Qt::Key_Down] = 0x51;
        t[Qt::Key_Up] = 0x52;
        // Qt does not tell left from right: the left keys.
        t[Qt::Key_Control] = 0xE0;
        t[Qt::Key_Shift] = 0xE1;
        t[Qt::Key_Alt] = 0xE2;
        t[Qt::Key_Meta] = t[Qt::Key_Super_L] = 0xE3;
        t[Qt::Key_Super_R] = 0xE7;
        return t;
    }();
    return table;
}

} // namespace

std::optional<qint64> physicalKeyOfQtKey(int qtKey)
{
    const auto &table = qtKeyUsages();
    const auto it = table.find(qtKey);
    if (it == table.end())
        return std::nullopt;
    return usage(it->second);
}

qint64 physicalKeyOfEvent(int qtKey, quint32 nativeScanCode)
{
    // Only codes above the offset are used: this keeps the unsigned subtraction from wrapping and
    // sends 0 on to the Qt key. Scan code 38, for example, is Linux key 30. The scan code goes
    // first because it can tell apart keys that share a Qt key, such as left and right Shift.
    constexpr quint32 kEvdevOffset = 8;
    if (nativeScanCode > kEvdevOffset)
        if (const auto key = physicalKeyOfLinuxKey(int(nativeScanCode - kEvdevOffset)))
            return *key;
    if (const auto key = physicalKeyOfQtKey(qtKey))
        return *key;
    // No scan code and no usage: the Qt key's own code, on a page of its own.
    constexpr qint64 kQtKeyPage = 0xFF010000;
    // Only the low 16 bits of the Qt code are kept below the page: F13 (0x0100003C) is recorded as
    // 0xFF01003C.
    return kQtKeyPage | (qtKey & 0xFFFF);
}

HotKeyAction recordKeyEvent(HotKeyAction edited, qint64 key, Qt::KeyboardModifiers held,
                            const std::vector<qint64> &heldKeys)
{
    // Key and modifiers are rebuilt from each event, not added to the earlier ones. Pressing
    // Control and then K first gives the key Control without modifiers, then K with Control.
    edited.key = key;
    edited.modifiers = OrderedSet<KeyboardModifier>();
    const std::pair<Qt::KeyboardModifier, KeyboardModifier> map[] = {
        {Qt::AltModifier, KeyboardModifier::alt},
        {Qt::ControlModifier, KeyboardModifier::control},
        {Qt::MetaModifier, KeyboardModifier::meta},
        {Qt::ShiftModifier, KeyboardModifier::shift},
    };
    // In the order of the modifier enumeration, as the stored set keeps it.
    for (const KeyboardModifier m : enumValues<KeyboardModifier>()) {
        const auto keys = modifierPhysicalKeys(m);
        // Either source is enough to count a modifier as held: one of its physical keys in
        // heldKeys or, further down, its Qt flag.
        bool isHeld = std::any_of(heldKeys.begin(), heldKeys.end(), [&keys](qint64 k) {
            return std::find(keys.begin(), keys.end(), std::uint32_t(k)) != keys.end();
        });
        for (const auto &[qt, ours] : map)
            if (ours == m && held.testFlag(qt))
                isHeld = true;
        if (!isHeld || std::find(keys.begin(), keys.end(), std::uint32_t(key)) != keys.end())
            continue;
        edited.modifiers.insert(m);
    }
    return edited;
}

QString hotkeyKeyLabel(qint64 key)
{
    // Fn is compared as a whole code, ahead of the page test that turns away codes outside page
    // 0x07.
    if (key == kFnPhysicalKey)
        return QStringLiteral("FN");
    if ((key >> 16) != 0x0007)
        return QStringLiteral("Unknown");
    const int id = int(key & 0xFFFF);
    if (id >= 0x04 && id <= 0x1D)
        return QString(QChar(char16_t(u'A' + (id - 0x04))));
    // Covers 1 to 9 only, 0x26 being 9. Zero comes from the table below, since this formula would
    // print 10 for 0x27.
    if (id >= 0x1E && id <= 0x26)
        return QString::number(id - 0x1E + 1);
    if (id >= 0x3A && id <= 0x45)
        return QStringLiteral("F") + QString::number(id - 0x3A + 1);
    static const std::map<int, QString> named{
        {0x27, QStringLiteral("0")},        {0x28, QStringLiteral("ENTER")},   {0x29, QStringLiteral("ESCAPE")},
        {0x2A, QStringLiteral("BACKSPACE")}, {0x2B, QStringLiteral("TAB")},    {0x2C, QStringLiteral("SPACE")},
        {0x2D, QStringLiteral("-")},        {0x2E, QStringLiteral("=")},       {0x2F, QStringLiteral("[")},
        {0x30, QStringLiteral("]")},        {0x31, QStringLiteral("\\")},      {0x33, QStringLiteral(";")},
        {0x34, QStringLiteral("\"")},       {0x35, QStringLiteral("`")},       {0x36, QStringLiteral(",")},
        {0x37, QStringLiteral(".")},        {0x38, QStringLiteral("/")},       {0x39, QStringLiteral("CAPSLOCK")},
        {0x4A, QStringLiteral("HOME")},     {0x4B, QStringLiteral("PAGEUP")},  {0x4C, QStringLiteral("DELETE")},
        {0x4D, QStringLiteral("END")},      {0x4E, QStringLiteral("PAGEDOWN")}, {0x4F, QStringLiteral("→")},
        {0x50, QStringLiteral("←")},        {0x51, QStringLiteral("↓")},       {0x52, QStringLiteral("↑")},
        {0xE0, QStringLiteral("CTRL")},     {0xE1, QStringLiteral("SHIFT")},   {0xE2, QStringLiteral("ALT")},
        {0xE3, QStringLiteral("⌘")},        {0xE4, QStringLiteral("CTRL")},    {0xE5, QStringLiteral("SHIFT")},
        {0xE6, QStringLiteral("ALT")},      {0xE7, QStringLiteral("⌘")},
    };
    const auto it = named.find(id);
    return it == named.end() ? QStringLiteral("Unknown") : it->second;
}

QStringList hotkeyCaps(const HotKeyAction &action)
{
    if (!action.key)
        return {};
    QStringList caps;
    // The first physical key of a modifier supplies its label, so left and right variants show as
    // one cap. front() relies on modifierPhysicalKeys giving at least one key.
    for (const KeyboardModifier m : action.modifiers)
        caps << hotkeyKeyLabel(modifierPhysicalKeys(m).front());
    if (!caps.isEmpty())
        caps << QStringLiteral("+");
    caps << hotkeyKeyLabel(*action.key);
    return caps;
}

QString hotkeyText(const HotKeyAction &action)
{
    if (!action.key)
        return {};
    QStringList modifiers;
    for (const KeyboardModifier m : action.modifiers)
        modifiers << hotkeyKeyLabel(modifierPhysicalKeys(m).front());
    const QString key = hotkeyKeyLabel(*action.key);
    return modifiers.isEmpty() ? key : modifiers.join(u' ') + u'+' + key;
}

HotKeyAction hotKeyFor(const std::vector<HotKeyAction> &list, HotAction action)
{
    for (const HotKeyAction &entry : list)
        if (entry.action == action)
            return entry;
    HotKeyAction none;
    none.action = action;
    return none;
}

namespace {

// Keeps the position of an entry that is already there, so storing and removing do not reorder the
// list. Only an action without an entry makes it longer.
std::vector<HotKeyAction> withEntry(std::vector<HotKeyAction> list, const HotKeyAction &entry)
{
    for (HotKeyAction &e : list)
        if (e.action == entry.action) {
            e = entry;
            return list;
        }
    list.push_back(entry);
    return list;
}

// Compares as sets, whatever the order. Both directions are needed: with Control against Control
// and Shift the first loop passes, and only the second finds the extra Shift.
bool sameModifiers(const OrderedSet<KeyboardModifier> &a, const OrderedSet<KeyboardModifier> &b)
{
    for (const KeyboardModifier m : a)
        if (!b.contains(m))
            return false;
    for (const KeyboardModifier m : b)
        if (!a.contains(m))
            return false;
    return true;
}

} // namespace

Result<std::vector<HotKeyAction>> storeHotKey(const std::vector<HotKeyAction> &list, const HotKeyAction &edited)
{
    using R = Result<std::vector<HotKeyAction>>;
    if (!edited.key || edited.modifiers.isEmpty() || !isShortcutKey(*edited.key))
        return R::error(Messages::text(QStringLiteral("inputCorrectHotkey")), QStringLiteral("incomplete_hotkey"));
    // edited.key is known to be set here, so entries without a key cannot match and several
    // actions may stay unbound. The action's own entry is compared as well.
    for (const HotKeyAction &e : list)
        if (e.key == edited.key && sameModifiers(e.modifiers, edited.modifiers))
            return R::error(Messages::text(QStringLiteral("hotkeyConflict")), QStringLiteral("hotkey_conflict"));
    return R::success(withEntry(list, edited));
}

std::vector<HotKeyAction> removeHotKey(std::vector<HotKeyAction> list, HotAction action)
{
    HotKeyAction none;
    none.action = action;
    return withEntry(std::move(list), none);
}

} // namespace qv::settings
