/*
 * Claims Ctrl+Shift+Q from the X server and emits activated when it is pressed, even while another
 * program has the focus. The constructor looks up the key's code, grabs it on the root window once
 * for each state of the lock keys, and only then installs the event filter that picks the press
 * out of Qt's native events. If a step fails, active_ stays false and release gives back what was
 * grabbed. Built without X11 support, the class does nothing.
 */
#include "front_end/global_hot_key.h"

#include <QGuiApplication>

#ifdef HARVANE_X11_HOT_KEY
#include <cstdlib>
#include <xcb/xcb.h>
#include <xcb/xproto.h>
#endif

#ifdef HARVANE_X11_HOT_KEY
namespace {

constexpr uint32_t keysym_q = 0x71;
constexpr uint32_t keysym_Q = 0x51;
constexpr uint16_t hot_key_modifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
// The grab names exact modifiers: Caps Lock and Num Lock (Mod2) must not
// keep the key from working.
constexpr uint16_t lock_variants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                      XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

// Searches the keyboard map, a flat table with per entries for each keycode in turn. With first 8
// and per 7, entry 112 has k = 16 and belongs to keycode 24. Gives 0 when there is no such key, a
// number that X never uses as a keycode.
uint8_t keycode_of_q(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    uint8_t first = setup->min_keycode;
    int count = setup->max_keycode - first + 1;
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, first, static_cast<uint8_t>(count)), nullptr);
    if (!reply)
        return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    int per = reply->keysyms_per_keycode;
    uint8_t found = 0;
    for (int k = 0; k < count && !found; k++)
        for (int i = 0; i < per; i++)
            if (syms[k * per + i] == keysym_q || syms[k * per + i] == keysym_Q) {
                found = static_cast<uint8_t>(first + k);
                break;
            }
    std::free(reply);
    return found;
}

} // namespace
#endif

Cglobal_hot_key::Cglobal_hot_key(QObject* parent) : QObject(parent) {
#ifdef HARVANE_X11_HOT_KEY
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* c = x11->connection();
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    uint8_t keycode = keycode_of_q(c);
    if (!screen || !keycode)
        return;
    // Set before the first grab, because release needs them to undo the variants already taken
    // when a later one is refused.
    connection_ = c;
    root_ = screen->root;
    keycode_ = keycode;
    for (uint16_t locks : lock_variants) {
        xcb_void_cookie_t cookie =
            xcb_grab_key_checked(c, 1, root_, hot_key_modifiers | locks, keycode_,
                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
            std::free(error);
            release(); // another program has the key
            return;
        }
    }
    active_ = true;
    QCoreApplication::instance()->installNativeEventFilter(this);
#endif
}

Cglobal_hot_key::~Cglobal_hot_key() {
    // Tested before release, which clears active_.
    if (active_)
        QCoreApplication::instance()->removeNativeEventFilter(this);
    release();
}

void Cglobal_hot_key::release() {
#ifdef HARVANE_X11_HOT_KEY
    if (!connection_)
        return;
    auto* c = static_cast<xcb_connection_t*>(connection_);
    for (uint16_t locks : lock_variants)
        xcb_ungrab_key(c, keycode_, root_, hot_key_modifiers | locks);
    // xcb only queues the requests above; the flush sends them.
    xcb_flush(c);
    connection_ = nullptr;
#endif
    active_ = false;
}

bool Cglobal_hot_key::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
#ifdef HARVANE_X11_HOT_KEY
    if (!active_ || type != "xcb_generic_event_t")
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    // Lock bits are let through: with Caps Lock (2) and Num Lock (16) on, the state is 4 + 1 + 2 +
    // 16 = 23, and 23 & 5 is still 5.
    if (key->detail != keycode_ || key->root != root_ ||
        (key->state & hot_key_modifiers) != hot_key_modifiers)
        return false;
    emit activated();
    return true;
#else
    (void)type;
    (void)message;
    return false;
#endif
}
