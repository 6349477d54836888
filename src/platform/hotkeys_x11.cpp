// Hotkeys on X11: passive key grabs on the root window through an xcb connection of our own, so they
// work whatever platform Qt itself runs on (also offscreen).
#include <xcb/xcb.h>

#include <QHash>
#include <QSet>
#include <QSocketNotifier>
#include <algorithm>
#include <cstdlib>

#include "platform/hotkeys_backends.h"

namespace platform {

namespace {
// The keysyms F1 ... F12 are consecutive in the X keysym table.
constexpr xcb_keysym_t kKeysymF1 = 0xffbe;
constexpr uint16_t kAlt = XCB_MOD_MASK_1;
// A grab matches the modifiers exactly, so NumLock (Mod2) and CapsLock each need their own grab.
constexpr uint16_t kLockStates[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

class X11Hotkeys : public GlobalHotkeys {
   public:
    X11Hotkeys(xcb_connection_t* c, xcb_window_t root, QObject* parent) : GlobalHotkeys(parent), c_(c), root_(root) {
        notifier_ = new QSocketNotifier(xcb_get_file_descriptor(c_), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { readEvents(); });
    }

    ~X11Hotkeys() override {
        delete notifier_;
        for (auto it = keys_.cbegin(); it != keys_.cend(); ++it) ungrab(it.value());
        xcb_flush(c_);
        xcb_disconnect(c_);
    }

    int registerAltF(int n) override {
        if (n < 1 || n > 12 || xcb_connection_has_error(c_)) return 0;
        const xcb_keycode_t code = keycodeOf(kKeysymF1 + xcb_keysym_t(n - 1));
        if (code == 0) return 0;
        bool ok = true;
        for (const uint16_t locks : kLockStates) {
            const xcb_void_cookie_t cookie =
                xcb_grab_key_checked(c_, 1, root_, kAlt | locks, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            // BadAccess: another client holds this key.
            if (xcb_generic_error_t* e = xcb_request_check(c_, cookie)) {
                std::free(e);
                ok = false;
                break;
            }
        }
        if (!ok) {
            // Our own grabs of this key (if any) go, so a half-held key is never left behind.
            if (!grabbed(code)) ungrab(code);
            xcb_flush(c_);
            readEvents();
            return 0;
        }
        const int id = nextId_++;
        keys_.insert(id, code);
        held_.remove(code);  // a fresh grab starts with the key up
        readEvents();        // the checks may have queued events that the socket will not signal again
        return id;
    }

    void unregister(int id) override {
        const auto it = keys_.find(id);
        if (it == keys_.end()) return;
        const xcb_keycode_t code = it.value();
        keys_.erase(it);
        if (!grabbed(code)) ungrab(code);
        xcb_flush(c_);
    }

   private:
    // True while some registration still holds code.
    bool grabbed(xcb_keycode_t code) const {
        return std::any_of(keys_.cbegin(), keys_.cend(), [code](xcb_keycode_t k) { return k == code; });
    }

    void ungrab(xcb_keycode_t code) {
        for (const uint16_t locks : kLockStates) xcb_ungrab_key(c_, code, root_, kAlt | locks);
    }

    xcb_keycode_t keycodeOf(xcb_keysym_t sym) {
        const xcb_setup_t* setup = xcb_get_setup(c_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
            c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, uint8_t(count)), nullptr);
        if (!reply) return 0;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        const int per = reply->keysyms_per_keycode;
        const int total = xcb_get_keyboard_mapping_keysyms_length(reply);
        xcb_keycode_t found = 0;
        for (int i = 0; i < count && !found; ++i)
            for (int j = 0; j < per && i * per + j < total; ++j)
                if (syms[i * per + j] == sym) {
                    found = xcb_keycode_t(setup->min_keycode + i);
                    break;
                }
        std::free(reply);
        return found;
    }

    void readEvents() {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
            const uint8_t type = ev->response_type & 0x7f;
            if (type == XCB_KEY_RELEASE) {
                const auto* release = reinterpret_cast<const xcb_key_release_event_t*>(ev);
                held_.remove(release->detail);
                lastRelease_.insert(release->detail, release->time);
            } else if (type == XCB_KEY_PRESS) {
                const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(ev);
                // A held key repeats: either a release and a press at the same instant, or (with
                // detectable auto-repeat) presses without a release. One hold is one action.
                const bool repeat =
                    held_.contains(press->detail) || lastRelease_.value(press->detail, 0) == press->time;
                held_.insert(press->detail);
                int id = 0;
                if (!repeat && (press->state & kAlt))
                    for (auto it = keys_.cbegin(); it != keys_.cend() && !id; ++it)
                        if (it.value() == press->detail) id = it.key();
                // Emitted after the event is freed: a slot may register again.
                std::free(ev);
                if (id) Q_EMIT pressed(id);
                continue;
            }
            std::free(ev);
        }
        // A lost display ends the hotkeys; the notifier would otherwise fire without end.
        if (xcb_connection_has_error(c_)) notifier_->setEnabled(false);
    }

    xcb_connection_t* c_;
    xcb_window_t root_;
    QSocketNotifier* notifier_ = nullptr;
    QHash<int, xcb_keycode_t> keys_;
    QSet<xcb_keycode_t> held_;                           // pressed and not yet released
    QHash<xcb_keycode_t, xcb_timestamp_t> lastRelease_;  // to tell auto-repeat from a new press
    int nextId_ = 1;
};
}  // namespace

std::unique_ptr<GlobalHotkeys> createX11Hotkeys(QObject* parent) {
    int screen = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return nullptr;
    }
    return std::make_unique<X11Hotkeys>(c, it.data->root, parent);
}

}  // namespace platform
