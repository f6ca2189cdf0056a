#pragma once
// System-wide shortcuts on X11: each registered Shortcut is grabbed on the
// root window of GDK's display, and its presses and releases reach one handler
// on the main thread.
//
// Every call may be made from any thread: the work runs on the main loop
// (mainloop::post_and_wait) and the caller waits for its answer, so a caller
// must not hold a lock that main-loop code takes. GTK must be initialised on
// an X11 display first.
#include <functional>
#include <vector>

#include "core/result.hpp"
#include "hotkeys/shortcut.hpp"

namespace quilmark::hotkeys {

// Called on the main thread: pressed true once when the combination goes
// down (a held key that repeats does not press again), false when its key is
// released.
using Handler = std::function<void(const Shortcut& shortcut, bool pressed)>;

// Installs the one handler (replacing any earlier one); an empty function
// drops events.
void set_handler(Handler handler);

// Grabs the combination, whatever the state of NumLock, CapsLock and
// ScrollLock. Errors: "shortcut Ctrl+Shift+2 is already taken by another
// application" when another client holds it, "shortcut ... is already
// registered" when this process holds it, "shortcut ... has no key on this
// keyboard", "global shortcuts need an X11 display", "the main loop is not
// running" (the work was dropped unrun).
Status register_shortcut(const Shortcut& shortcut);

// Releases a combination registered here. Error "shortcut ... is not
// registered" when it is not.
Status unregister_shortcut(const Shortcut& shortcut);

// Releases everything registered here.
void unregister_all();

// The combinations registered here, in registration order.
std::vector<Shortcut> registered();

}  // namespace quilmark::hotkeys
