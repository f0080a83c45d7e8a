#include "desktop/hotkeys.h"

#include "model/enum_traits.h"
#include "model/enums.h"
#include "model/utils.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QUuid>

#include <algorithm>
#include <array>
#include <cstdlib>

#ifdef QUORVEL_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace qv {

namespace {

// X key codes are the Linux ones shifted by 8 on every evdev-based server.
constexpr int kX11KeycodeOffset = 8;

} // namespace

std::optional<quint8> x11KeycodeForPhysicalKey(qint64 key)
{
    const int linuxKey = linuxKeyOfPhysicalKey(key);
    if (linuxKey <= 0 || linuxKey + kX11KeycodeOffset > 255)
        return std::nullopt;
    return quint8(linuxKey + kX11KeycodeOffset);
}

bool isShortcutKey(qint64 key)
{
    if (linuxKeyOfPhysicalKey(key) <= 0)
        return false;
    for (const KeyboardModifier m : enumValues<KeyboardModifier>())
        for (const std::uint32_t k : modifierPhysicalKeys(m))
            if (qint64(k) == key)
                return false;
    return true;
}

// ---- the X11 side ------------------------------------------------------------

struct GlobalHotkeys::Native
#ifdef QUORVEL_HAVE_XCB
    : public QAbstractNativeEventFilter
#endif
{
    explicit Native(GlobalHotkeys *owner) : owner(owner) {}
    GlobalHotkeys *owner;

#ifdef QUORVEL_HAVE_XCB
    struct Grab {
        HotAction action;
        xcb_keycode_t keycode;
        uint16_t modifiers;
    };
    std::vector<Grab> grabs;
    bool filterInstalled = false;

    ~Native() override
    {
        if (filterInstalled && QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    static xcb_connection_t *connection()
    {
        if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
            return nullptr;
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        return x11 ? x11->connection() : nullptr;
    }

    static std::vector<xcb_window_t> roots(xcb_connection_t *c)
    {
        std::vector<xcb_window_t> out;
        for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it))
            out.push_back(it.data->root);
        return out;
    }

    // Caps Lock and Num Lock change the modifier state without meaning a
    // different combination, so each grab is repeated with them set.
    static std::vector<uint16_t> lockVariants(uint16_t modifiers)
    {
        std::vector<uint16_t> out;
        const bool capsWanted = modifiers & XCB_MOD_MASK_LOCK;
        for (uint16_t caps : {uint16_t(0), uint16_t(XCB_MOD_MASK_LOCK)}) {
            if (caps && capsWanted)
                continue;
            for (uint16_t num : {uint16_t(0), uint16_t(XCB_MOD_MASK_2)})
                out.push_back(uint16_t(modifiers | caps | num));
        }
        return out;
    }

    static std::optional<uint16_t> modifierMask(const OrderedSet<KeyboardModifier> &modifiers)
    {
        uint16_t mask = 0;
        for (KeyboardModifier m : modifiers) {
            switch (m) {
            case KeyboardModifier::shift: mask |= XCB_MOD_MASK_SHIFT; break;
            case KeyboardModifier::capsLock: mask |= XCB_MOD_MASK_LOCK; break;
            case KeyboardModifier::control: mask |= XCB_MOD_MASK_CONTROL; break;
            case KeyboardModifier::alt: mask |= XCB_MOD_MASK_1; break;
            case KeyboardModifier::meta: mask |= XCB_MOD_MASK_4; break;
            case KeyboardModifier::fn: return std::nullopt; // the keyboard handles Fn itself
            }
        }
        return mask;
    }

    void ensureFilter()
    {
        if (!filterInstalled) {
            QCoreApplication::instance()->installNativeEventFilter(this);
            filterInstalled = true;
        }
    }

    // Empty text on success, otherwise the error code of HotKeyError.
    QString grab(xcb_connection_t *c, const HotKeyAction &entry)
    {
        const auto keycode = x11KeycodeForPhysicalKey(*entry.key);
        const auto mask = modifierMask(entry.modifiers);
        // A modifier's own key, stored by an earlier version, would fire on
        // every combination that holds it.
        if (!keycode || !mask || !isShortcutKey(*entry.key))
            return QStringLiteral("hotkey_unsupported");
        std::vector<xcb_void_cookie_t> cookies;
        const auto rootWindows = roots(c);
        const auto variants = lockVariants(*mask);
        for (xcb_window_t root : rootWindows)
            for (uint16_t mods : variants)
                cookies.push_back(xcb_grab_key_checked(c, 1, root, mods, *keycode, XCB_GRAB_MODE_ASYNC,
                                                       XCB_GRAB_MODE_ASYNC));
        bool failed = false;
        for (auto cookie : cookies) {
            if (xcb_generic_error_t *error = xcb_request_check(c, cookie)) {
                failed = true;
                free(error);
            }
        }
        if (failed) {
            // Half a combination would fire only with some lock states.
            for (xcb_window_t root : rootWindows)
                for (uint16_t mods : variants)
                    xcb_ungrab_key(c, *keycode, root, mods);
            xcb_flush(c);
            return QStringLiteral("hotkey_taken");
        }
        grabs.push_back(Grab{entry.action, *keycode, *mask});
        ensureFilter();
        return {};
    }

    void ungrabAll()
    {
        xcb_connection_t *c = connection();
        if (c) {
            for (const Grab &g : grabs)
                for (xcb_window_t root : roots(c))
                    for (uint16_t mods : lockVariants(g.modifiers))
                        xcb_ungrab_key(c, g.keycode, root, mods);
            xcb_flush(c);
        }
        grabs.clear();
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        auto *event = static_cast<xcb_generic_event_t *>(message);
        if ((event->response_type & ~0x80) != XCB_KEY_PRESS)
            return false;
        auto *press = reinterpret_cast<xcb_key_press_event_t *>(event);
        // Only the keyboard modifiers count; pointer buttons and the lock
        // keys do not change the combination.
        const uint16_t state = press->state & 0xFF & ~uint16_t(XCB_MOD_MASK_2);
        std::vector<HotAction> hits;
        for (const Grab &g : grabs) {
            const uint16_t relevant = (g.modifiers & XCB_MOD_MASK_LOCK) ? state : uint16_t(state & ~XCB_MOD_MASK_LOCK);
            if (g.keycode == press->detail && g.modifiers == relevant)
                hits.push_back(g.action);
        }
        for (HotAction a : hits)
            owner->dispatch(a);
        return !hits.empty();
    }
#else
    static void *connection() { return nullptr; }
    void ungrabAll() {}
#endif
};

// ---- GlobalHotkeys -----------------------------------------------------------

GlobalHotkeys::GlobalHotkeys(QObject *parent) : QObject(parent), m_native(std::make_unique<Native>(this)) {}

GlobalHotkeys::~GlobalHotkeys()
{
    // The grabs die with the process anyway; an object that goes earlier
    // releases its keys so nobody else is blocked.
    m_native->ungrabAll();
}

bool GlobalHotkeys::isSupported() const
{
    return Native::connection() != nullptr;
}

void GlobalHotkeys::unregisterAll()
{
    m_native->ungrabAll();
    m_registrations.clear();
}

HotKeyRunResult GlobalHotkeys::registerHotKeys(const std::vector<HotKeyAction> &actions)
{
    unregisterAll();
    HotKeyRunResult result;
#ifdef QUORVEL_HAVE_XCB
    xcb_connection_t *c = Native::connection();
#else
    void *c = nullptr;
#endif
    if (!c) {
        result.supported = false;
        const bool anyKey = std::any_of(actions.begin(), actions.end(), [](const auto &a) { return a.key.has_value(); });
        if (anyKey)
            AppLogger::instance().log(QStringLiteral("global hotkeys are not available on platform ")
                                          + QGuiApplication::platformName(),
                                      LogLevel::warning);
        return result;
    }
#ifdef QUORVEL_HAVE_XCB
    QStringList failures;
    QString code;
    for (const HotKeyAction &entry : actions) {
        if (!entry.key)
            continue;
        const QString error = m_native->grab(c, entry);
        if (error.isEmpty()) {
            m_registrations.push_back({entry, QUuid::createUuid().toString(QUuid::WithoutBraces)});
            ++result.registered;
        } else {
            failures << enumName(entry.action);
            code = error;
        }
    }
    if (!failures.isEmpty())
        throw HotKeyError(code, QStringLiteral("Could not register the hotkeys for: ") + failures.join(QStringLiteral(", ")));
#endif
    return result;
}

std::optional<HotKeyRunResult> GlobalHotkeys::followHotKeyActions(const std::vector<HotKeyAction> &actions)
{
    if (m_lastSeen && *m_lastSeen == actions)
        return std::nullopt;
    m_lastSeen = actions;
    return registerHotKeys(actions);
}

void GlobalHotkeys::dispatch(HotAction action)
{
    emit hotActionTriggered(action);
}

} // namespace qv
