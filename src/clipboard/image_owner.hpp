#pragma once
// The desktop clipboard's image, served by a connection and a thread of our
// own: a reader gets it at once, however busy the main loop is, and in one
// piece wherever the X server takes it so (the toolkit's own clipboard sends
// anything over 256 KiB in steps, each one waiting for the main loop).
#include <cstdint>
#include <vector>

namespace quilmark::clipboard::image_owner {

// Takes the clipboard and offers `png` as image/png, and the other image
// types gdk-pixbuf writes, converted from it when a reader asks. False when
// there is no X display or the clipboard could not be taken.
bool offer_png(std::vector<uint8_t> png);

// When the clipboard still holds our image and a clipboard manager runs,
// hands the image to the manager and waits (at most a few seconds) until it
// has taken it.
void store_with_manager();

}  // namespace quilmark::clipboard::image_owner
