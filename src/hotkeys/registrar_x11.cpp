/*
 * Grabs each registered combination on the X root window once for every mix of lock modifiers, so
 * CapsLock, NumLock or ScrollLock being on does not stop it matching. The public calls run their
 * work on the main loop, where the grab list and masks in State are touched. The handler sits
 * behind its own mutex so set_handler can be called from any thread. A GDK filter, installed with
 * the first successful grab, matches root-window key events to grabs, tracks pressed state per
 * grab, and calls deliver once its loop is done.
 */
#include "hotkeys/registrar.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status  // Xlib's macro would hide quilmark::Status

#include <mutex>
#include <optional>
#include <string>

#include "mainloop/mainloop.hpp"

namespace quilmark::hotkeys {

namespace {

// The X bits this keyboard uses for each Shortcut modifier: Ctrl and Shift are core bits, while
// Alt and Super stay Mod1 and Mod4 unless read_masks finds them elsewhere.
struct Masks {
    unsigned ctrl = ControlMask;
    unsigned shift = ShiftMask;
    unsigned alt = Mod1Mask;
    unsigned super = Mod4Mask;
    std::vector<unsigned> locks;  // CapsLock, NumLock, ScrollLock bits present on this keyboard

    // Only these bits decide a match in key_filter; lock bits and any others in the event state
    // are masked off.
    unsigned relevant() const { return ctrl | shift | alt | super; }
    unsigned of(std::uint8_t modifiers) const {
        unsigned m = 0;
        if (modifiers & kCtrl) m |= ctrl;
        if (modifiers & kShift) m |= shift;
        if (modifiers & kAlt) m |= alt;
        if (modifiers & kSuper) m |= super;
        return m;
    }
    // Every combination of the lock bits, the empty one first.
    std::vector<unsigned> lock_variants() const {
        // Doubles the list once per lock, e.g. locks {LockMask, Mod2} give {0, Lock, Mod2,
        // Lock|Mod2}, so n locks mean 2^n grabs; n is read before the inner loop so this pass's
        // additions are not doubled again.
        std::vector<unsigned> out{0};
        for (unsigned lock : locks) {
            const size_t n = out.size();
            for (size_t i = 0; i < n; ++i) out.push_back(out[i] | lock);
        }
        return out;
    }
};

// The modifier bits and lock variants are stored per grab, so ungrab releases exactly what was
// grabbed even if a later read_masks gives other bits.
struct Grab {
    Shortcut shortcut;
    KeyCode keycode;
    unsigned mods;                  // X modifier bits of the combination
    std::vector<unsigned> variants; // lock bits it was grabbed with
    bool pressed = false;
};

// Main thread only.
struct State {
    std::vector<Grab> grabs;
    Masks masks;
    bool filter_installed = false;
};
State& state() {
    static State s;
    return s;
}

// Guards only the handler slot, which set_handler writes from any thread and deliver reads on the
// main thread.
std::mutex handler_mutex;
Handler& handler_slot() {
    static Handler h;
    return h;
}

// Returns the bit of the first of the eight modifier rows that lists sym's keycode; 0 when the key
// is absent or bound to no modifier.
unsigned modifier_mask_of(Display* dpy, KeySym sym) {
    const KeyCode kc = XKeysymToKeycode(dpy, sym);
    if (kc == 0) return 0;
    XModifierKeymap* map = XGetModifierMapping(dpy);
    if (!map) return 0;
    unsigned mask = 0;
    for (int m = 0; m < 8 && mask == 0; ++m) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            if (map->modifiermap[m * map->max_keypermod + k] == kc) {
                mask = 1u << m;
                break;
            }
        }
    }
    XFreeModifiermap(map);
    return mask;
}

// CapsLock's LockMask is always a lock; NumLock and ScrollLock join only with a bit that is none
// of the four relevant modifiers and not already listed, so a lock variant never changes the
// combination itself.
Masks read_masks(Display* dpy) {
    Masks m;
    if (unsigned alt = modifier_mask_of(dpy, XK_Alt_L)) m.alt = alt;
    if (unsigned super = modifier_mask_of(dpy, XK_Super_L)) m.super = super;
    std::vector<unsigned> locks{LockMask};
    for (KeySym sym : {KeySym(XK_Num_Lock), KeySym(XK_Scroll_Lock)}) {
        const unsigned bit = modifier_mask_of(dpy, sym);
        if (bit != 0 && (bit & m.relevant()) == 0) {
            bool seen = false;
            for (unsigned l : locks) seen = seen || l == bit;
            if (!seen) locks.push_back(bit);
        }
    }
    m.locks = locks;
    return m;
}

// Calls a copy outside the lock, so the handler may itself call set_handler without deadlocking.
void deliver(const Shortcut& shortcut, bool pressed) {
    Handler h;
    {
        std::lock_guard lock(handler_mutex);
        h = handler_slot();
    }
    if (h) h(shortcut, pressed);
}

GdkFilterReturn key_filter(GdkXEvent* native, GdkEvent*, gpointer) {
    const XEvent* ev = static_cast<const XEvent*>(native);
    if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = ev->xkey;
    // Grabbed keys are reported on the root window; key events for GDK's own windows pass through.
    if (key.window != key.root) return GDK_FILTER_CONTINUE;
    State& s = state();
    std::vector<Shortcut> fire;
    bool ours = false;
    if (ev->type == KeyPress) {
        // Lock bits are dropped, so Ctrl+S with NumLock on matches a Ctrl+S grab, but Ctrl+Alt+S
        // does not.
        const unsigned mods = key.state & s.masks.relevant();
        for (Grab& g : s.grabs) {
            if (g.keycode != key.keycode || g.mods != mods) continue;
            ours = true;
            if (!g.pressed) {  // a repeat of a held key does not press again
                g.pressed = true;
                fire.push_back(g.shortcut);
            }
        }
    } else {
        // The modifiers may already be up when the key is released.
        for (Grab& g : s.grabs) {
            if (g.keycode != key.keycode || !g.pressed) continue;
            ours = true;
            g.pressed = false;
            fire.push_back(g.shortcut);
        }
    }
    // The handler may register or unregister: the list is not touched past here.
    for (const Shortcut& sc : fire) deliver(sc, ev->type == KeyPress);
    // Matched events are removed so GDK does not handle them too; all others continue.
    return ours ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
}

struct X11 {
    GdkDisplay* display;
    Display* dpy;
    Window root;
};

std::optional<X11> x11_display() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    Display* dpy = gdk_x11_display_get_xdisplay(display);
    return X11{display, dpy, DefaultRootWindow(dpy)};
}

void ungrab(const X11& x, const Grab& g) {
    for (unsigned v : g.variants) XUngrabKey(x.dpy, g.keycode, g.mods | v, x.root);
}

Status register_on_main(const Shortcut& shortcut) {
    const std::string name = to_text(shortcut);
    auto x = x11_display();
    if (!x) return AppError::msg("global shortcuts need an X11 display");
    State& s = state();
    for (const Grab& g : s.grabs)
        if (g.shortcut == shortcut) return AppError::msg("shortcut " + name + " is already registered");
    const std::uint32_t sym = keysym_for(shortcut.code);
    const KeyCode keycode = sym ? XKeysymToKeycode(x->dpy, sym) : 0;
    if (keycode == 0) return AppError::msg("shortcut " + name + " has no key on this keyboard");

    // Masks are reread on every registration, so this grab uses the current mapping while earlier
    // grabs keep theirs.
    s.masks = read_masks(x->dpy);
    Grab grab{shortcut, keycode, s.masks.of(shortcut.modifiers), s.masks.lock_variants()};
    // XGrabKey fails asynchronously; the trap collects an error from any variant and the pop's
    // sync makes it arrive here.
    gdk_x11_display_error_trap_push(x->display);
    for (unsigned v : grab.variants)
        XGrabKey(x->dpy, keycode, grab.mods | v, x->root, False, GrabModeAsync, GrabModeAsync);
    const int error = gdk_x11_display_error_trap_pop(x->display);  // syncs with the server
    if (error != 0) {
        // Give back the variants that did succeed.
        gdk_x11_display_error_trap_push(x->display);
        ungrab(*x, grab);
        // Errors from ungrabbing variants that were never grabbed are ignored.
        gdk_x11_display_error_trap_pop_ignored(x->display);
        XFlush(x->dpy);
        // The server answers BadAccess when another client already holds that key with those
        // modifiers.
        if (error == BadAccess)
            return AppError::msg("shortcut " + name + " is already taken by another application");
        return AppError::msg("shortcut " + name + " could not be registered (X error " + std::to_string(error) + ")");
    }
    if (!s.filter_installed) {
        // Held keys then repeat as presses only, never as release/press pairs.
        XkbSetDetectableAutoRepeat(x->dpy, True, nullptr);
        // A null window makes the filter see events for every window, which is how root-window key
        // events reach key_filter.
        gdk_window_add_filter(nullptr, key_filter, nullptr);
        s.filter_installed = true;
    }
    s.grabs.push_back(std::move(grab));
    return {};
}

// The grab is looked up before X11 is required, so an unknown shortcut reports "not registered";
// on an X error it stays in the list.
Status unregister_on_main(const Shortcut& shortcut) {
    const std::string name = to_text(shortcut);
    State& s = state();
    auto it = s.grabs.begin();
    while (it != s.grabs.end() && it->shortcut != shortcut) ++it;
    if (it == s.grabs.end()) return AppError::msg("shortcut " + name + " is not registered");
    auto x = x11_display();
    if (!x) return AppError::msg("global shortcuts need an X11 display");
    gdk_x11_display_error_trap_push(x->display);
    ungrab(*x, *it);
    const int error = gdk_x11_display_error_trap_pop(x->display);
    if (error != 0)
        return AppError::msg("shortcut " + name + " could not be unregistered (X error " + std::to_string(error) + ")");
    s.grabs.erase(it);
    return {};
}

Status run_on_main(const std::function<Status()>& work) {
    std::optional<Status> answer;
    mainloop::post_and_wait([&] { answer = work(); });
    if (!answer) return AppError::msg("the main loop is not running");
    return std::move(*answer);
}

}  // namespace

void set_handler(Handler handler) {
    std::lock_guard lock(handler_mutex);
    handler_slot() = std::move(handler);
}

Status register_shortcut(const Shortcut& shortcut) {
    return run_on_main([&] { return register_on_main(shortcut); });
}

Status unregister_shortcut(const Shortcut& shortcut) {
    return run_on_main([&] { return unregister_on_main(shortcut); });
}

// Shortcuts are copied first because unregister_on_main erases from grabs; one whose ungrab fails
// stays registered and its error is dropped.
void unregister_all() {
    mainloop::post_and_wait([] {
        std::vector<Shortcut> all;
        for (const Grab& g : state().grabs) all.push_back(g.shortcut);
        for (const Shortcut& sc : all) (void)unregister_on_main(sc);
    });
}

// Read on the main loop because grabs is main-thread state.
std::vector<Shortcut> registered() {
    std::vector<Shortcut> out;
    mainloop::post_and_wait([&] {
        for (const Grab& g : state().grabs) out.push_back(g.shortcut);
    });
    return out;
}

}  // namespace quilmark::hotkeys
