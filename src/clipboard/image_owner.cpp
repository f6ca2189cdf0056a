/*
 * Owns the X CLIPBOARD selection for copied images through its own xcb connection and an
 * input-only window, so the image is served without the GTK main loop. A single Owner is made at
 * the first offer. Its detached thread loops over queued jobs, buffered X events and poll, and
 * every change to the offer runs on that thread, sent there by run() with an eventfd wake-up.
 * Readers may ask for TARGETS, TIMESTAMP, image/png or any type gdk-pixbuf can write; other types
 * are converted from the PNG once and cached. Replies larger than one request go out in INCR
 * steps, tracked as Transfers. store() hands the image to a clipboard manager through
 * SAVE_TARGETS.
 */
#include "image_owner.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quilmark::clipboard::image_owner {

namespace {

using Bytes = std::vector<uint8_t>;
// Limit on INCR transfers in flight; the oldest one is dropped when a new one would go past it.
constexpr size_t kMostTransfers = 16;
using SharedBytes = std::shared_ptr<const Bytes>;

// One image type a reader may ask for, by its MIME name and the gdk-pixbuf
// saver that writes it ("png" is served as it is).
struct ImageType {
    xcb_atom_t atom;
    std::string saver;
};

// The image on offer and what was converted from it so far.
struct Offer {
    // Shared, so a Transfer still being sent keeps its bytes alive after a new offer replaces this
    // one.
    SharedBytes png;
    // Keyed by target atom; a null entry records a failed conversion, so that conversion is not
    // tried again.
    std::map<xcb_atom_t, SharedBytes> converted;
    // The server time at which the selection was taken; requests and clears older than this
    // concern an earlier ownership.
    xcb_timestamp_t since = 0;
};

// A reply too large for one request, sent in steps: each step is written
// once the reader has deleted the previous one.
struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    SharedBytes data;
    // Bytes already sent. Once this reaches the size, one more empty step is written and the
    // transfer ends.
    size_t offset = 0;
};

class Owner {
public:
    // Made at the first copy and kept for the life of the process: its
    // thread waits for X events until the process ends.
    static Owner* instance(bool make) {
        static std::mutex made_lock;
        static Owner* made = nullptr;
        // tried limits creation to a single attempt: if start fails, every later call returns null
        // without trying again.
        static bool tried = false;
        std::lock_guard lock(made_lock);
        // Callers passing make = false, such as store_with_manager, never cause an Owner to be
        // created.
        if (!tried && make) {
            tried = true;
            // Once start succeeds, the Owner is never deleted, because the detached thread uses it
            // until the process exits.
            made = new Owner();
            if (!made->start()) {
                delete made;
                made = nullptr;
            }
        }
        return made;
    }

    bool offer(Bytes png) {
        auto bytes = std::make_shared<const Bytes>(std::move(png));
        // Runs on the serving thread. It is false when the selection could not be confirmed as
        // ours.
        return run<bool>([this, bytes] { return take_clipboard(bytes); });
    }

    void store() {
        // Blocks the caller for as long as save_with_manager waits on the serving thread.
        run<bool>([this] {
            save_with_manager();
            return true;
        });
    }

private:
    Owner() = default;
    ~Owner() {
        if (conn_) xcb_disconnect(conn_);
        if (wake_ >= 0) close(wake_);
    }

    bool start() {
        // A connection separate from GTK's, made to the default display.
        conn_ = xcb_connect(nullptr, nullptr);
        if (!conn_ || xcb_connection_has_error(conn_)) return false;
        // Non-blocking, so the read in run_jobs returns at once when the count is zero.
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) return false;
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
        if (!screen) return false;
        window_ = xcb_generate_id(conn_);
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // Input-only and off-screen. It exists to own the selection and receive property changes,
        // including the one server_time relies on.
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, -10, -10, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        clipboard_ = atom("CLIPBOARD");
        targets_ = atom("TARGETS");
        timestamp_ = atom("TIMESTAMP");
        incr_ = atom("INCR");
        manager_ = atom("CLIPBOARD_MANAGER");
        save_targets_ = atom("SAVE_TARGETS");
        // Properties of our own: one is appended to in order to read the time, the other lists the
        // types asked of the manager.
        clock_ = atom("_QUILMARK_CLOCK");
        saved_ = atom("_QUILMARK_SAVE");
        types_ = image_types();
        // A step as large as one request can carry, less room for its header.
        const uint64_t request_bytes = uint64_t(xcb_get_maximum_request_length(conn_)) * 4;
        // The maximum request length is counted in 4-byte units. For example, 65535 units is
        // 262140 bytes; less 4096, that gives 258044, which lies inside the 64 KiB to 8 MiB range.
        step_ = size_t(std::clamp<uint64_t>(request_bytes > 4096 ? request_bytes - 4096 : 0, 64 * 1024, 8u << 20));
        xcb_flush(conn_);
        if (xcb_connection_has_error(conn_)) return false;
        // Detached, and serve never returns.
        std::thread([this] { serve(); }).detach();
        return true;
    }

    xcb_atom_t atom(const char* name) {
        auto cookie = xcb_intern_atom(conn_, 0, uint16_t(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(conn_, cookie, nullptr);
        // XCB_ATOM_NONE when the reply fails; image_types skips such atoms.
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }

    // image/png first, then every other type gdk-pixbuf can write.
    std::vector<ImageType> image_types() {
        // png is placed first by hand, so it leads the TARGETS list and is never converted.
        std::vector<ImageType> types{{atom("image/png"), "png"}};
        GSList* formats = gdk_pixbuf_get_formats();
        for (GSList* f = formats; f; f = f->next) {
            auto* format = static_cast<GdkPixbufFormat*>(f->data);
            if (!gdk_pixbuf_format_is_writable(format)) continue;
            gchar* name = gdk_pixbuf_format_get_name(format);
            gchar** mimes = gdk_pixbuf_format_get_mime_types(format);
            for (gchar** m = mimes; m && *m; ++m) {
                const xcb_atom_t a = atom(*m);
                // MIME types already listed are skipped, so a type that two formats share is
                // served by the first of them.
                if (a != XCB_ATOM_NONE && std::none_of(types.begin(), types.end(), [a](auto& t) { return t.atom == a; }))
                    types.push_back({a, name});
            }
            g_strfreev(mimes);
            g_free(name);
        }
        g_slist_free(formats);
        return types;
    }

    // Runs `job` on the serving thread and waits for its answer.
    template <typename T>
    T run(std::function<T()> job) {
        std::packaged_task<T()> task(std::move(job));
        std::future<T> done = task.get_future();
        {
            std::lock_guard lock(mutex_);
            // The queued wrapper holds task by reference. This is valid because this call does not
            // return until done.get() has seen the task run.
            jobs_.emplace_back([&task] { task(); });
        }
        const uint64_t one = 1;
        // One eventfd write wakes poll. Several writes made before a read add into one count, and
        // all their jobs run in the same pass.
        [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof one);
        // Blocks until the serving thread has run the task, so run must be called from another
        // thread.
        return done.get();
    }

    void serve() {
        for (;;) {
            // Jobs run first, then every buffered event is handled, then a flush sends the replies
            // before the thread sleeps.
            run_jobs();
            handle_pending();
            xcb_flush(conn_);
            pollfd fds[2] = {{xcb_get_file_descriptor(conn_), POLLIN, 0}, {wake_, POLLIN, 0}};
            // On a broken connection its descriptor is set to -1, which poll ignores, so the
            // thread still wakes for jobs.
            if (xcb_connection_has_error(conn_)) fds[0].fd = -1;
            poll(fds, 2, -1);
        }
    }

    void run_jobs() {
        uint64_t count;
        [[maybe_unused]] ssize_t n = read(wake_, &count, sizeof count);
        std::deque<std::function<void()>> jobs;
        {
            std::lock_guard lock(mutex_);
            // Swapped out under the lock, so the jobs run without holding it; jobs queued
            // meanwhile wait for the next wake-up.
            jobs.swap(jobs_);
        }
        for (auto& job : jobs) job();
    }

    void handle_pending() {
        // Events held back by server_time are handled first, keeping them ahead of newer ones.
        while (!held_.empty()) {
            xcb_generic_event_t* ev = held_.front();
            held_.pop_front();
            handle(ev);
            std::free(ev);
        }
        while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
            handle(ev);
            std::free(ev);
        }
    }

    // The server's time now: a change to our own window's property comes
    // back with it. Events that arrive meanwhile are kept for later.
    xcb_timestamp_t server_time() {
        // Appending zero bytes changes nothing, yet the server still sends a PropertyNotify that
        // carries its current time.
        xcb_change_property(conn_, XCB_PROP_MODE_APPEND, window_, clock_, XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(conn_);
        while (xcb_generic_event_t* ev = xcb_wait_for_event(conn_)) {
            if ((ev->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                auto* p = reinterpret_cast<xcb_property_notify_event_t*>(ev);
                if (p->window == window_ && p->atom == clock_) {
                    const xcb_timestamp_t t = p->time;
                    std::free(ev);
                    return t;
                }
            }
            // Any other event is kept in held_ for handle_pending rather than dropped.
            held_.push_back(ev);
        }
        // Reached only when xcb_wait_for_event returns null, as it does on a broken connection.
        return XCB_CURRENT_TIME;
    }

    bool take_clipboard(const SharedBytes& png) {
        const xcb_timestamp_t now = server_time();
        // A real server time is used here, so that later clears and requests can be compared with
        // offer_->since.
        xcb_set_selection_owner(conn_, window_, clipboard_, now);
        auto cookie = xcb_get_selection_owner(conn_, clipboard_);
        xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(conn_, cookie, nullptr);
        // Ownership is confirmed by asking, because xcb_set_selection_owner sends no reply.
        const bool ours = reply && reply->owner == window_;
        std::free(reply);
        if (!ours) return false;
        // A new Offer drops the previous conversions; transfers already in flight keep their own
        // bytes.
        offer_ = std::make_unique<Offer>();
        offer_->png = png;
        offer_->since = now;
        return true;
    }

    void handle(xcb_generic_event_t* ev) {
        switch (ev->response_type & 0x7f) {
            case XCB_SELECTION_REQUEST:
                answer(*reinterpret_cast<xcb_selection_request_event_t*>(ev));
                break;
            case XCB_SELECTION_CLEAR: {
                auto* c = reinterpret_cast<xcb_selection_clear_event_t*>(ev);
                // A clear older than the current offer concerns an earlier ownership, so the offer
                // is kept.
                if (c->selection == clipboard_ && offer_ && c->time >= offer_->since) offer_.reset();
                break;
            }
            case XCB_PROPERTY_NOTIFY:
                // next_step ignores any change that does not match a transfer in progress.
                next_step(*reinterpret_cast<xcb_property_notify_event_t*>(ev));
                break;
            case XCB_SELECTION_NOTIFY: {
                auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(ev);
                // Any SelectionNotify for SAVE_TARGETS ends the wait in save_with_manager,
                // whatever property it names.
                if (n->selection == manager_ && n->target == save_targets_) saved_answer_ = true;
                break;
            }
            default:
                break;  // errors of a reader that went away, among others
        }
    }

    const ImageType* type_of(xcb_atom_t target) const {
        for (const ImageType& t : types_)
            if (t.atom == target) return &t;
        return nullptr;
    }

    // The offer in the type asked for, converted once; null when it cannot
    // be written so.
    SharedBytes bytes_as(const ImageType& type) {
        // png is served exactly as stored; every other type is decoded from it and saved again in
        // its own format.
        if (type.saver == "png") return offer_->png;
        if (auto found = offer_->converted.find(type.atom); found != offer_->converted.end()) return found->second;
        SharedBytes bytes;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (loader && gdk_pixbuf_loader_write(loader, offer_->png->data(), offer_->png->size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            gchar* buffer = nullptr;
            gsize size = 0;
            if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
                pixbuf && gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type.saver.c_str(), nullptr, nullptr)) {
                bytes = std::make_shared<const Bytes>(reinterpret_cast<uint8_t*>(buffer),
                                                      reinterpret_cast<uint8_t*>(buffer) + size);
                g_free(buffer);
            }
        }
        if (loader) g_object_unref(loader);
        // Stored even when null, so a type that failed to convert is refused at once afterwards.
        offer_->converted[type.atom] = bytes;
        return bytes;
    }

    std::vector<xcb_atom_t> offered_targets() const {
        std::vector<xcb_atom_t> list{targets_, timestamp_};
        for (const ImageType& t : types_) list.push_back(t.atom);
        return list;
    }

    void answer(const xcb_selection_request_event_t& r) {
        // Readers from before the protocol named a property use the target.
        const xcb_atom_t property = r.property != XCB_ATOM_NONE ? r.property : r.target;
        bool given = false;
        // Requests are served only for the current ownership: the time must be CurrentTime or at
        // or after since, and an offer must exist.
        const bool current = offer_ && r.selection == clipboard_ && r.owner == window_ &&
                             (r.time == XCB_CURRENT_TIME || r.time >= offer_->since);
        if (current) {
            if (r.target == targets_) {
                const auto list = offered_targets();
                xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, r.requestor, property, XCB_ATOM_ATOM, 32,
                                    uint32_t(list.size()), list.data());
                given = true;
            } else if (r.target == timestamp_) {
                xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, r.requestor, property, XCB_ATOM_INTEGER, 32, 1,
                                    &offer_->since);
                given = true;
            } else if (const ImageType* type = type_of(r.target)) {
                if (SharedBytes bytes = bytes_as(*type)) {
                    send(r.requestor, property, r.target, std::move(bytes));
                    given = true;
                }
            }
        }
        // Every request gets a SelectionNotify; a property of None tells the reader the request
        // was refused.
        xcb_selection_notify_event_t n{};
        n.response_type = XCB_SELECTION_NOTIFY;
        n.time = r.time;
        n.requestor = r.requestor;
        n.selection = r.selection;
        n.target = r.target;
        n.property = given ? property : xcb_atom_t(XCB_ATOM_NONE);
        xcb_send_event(conn_, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
    }

    void send(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, SharedBytes bytes) {
        // When the data fits in one request, it is written whole and no Transfer is kept.
        if (bytes->size() <= step_) {
            xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, type, 8, uint32_t(bytes->size()),
                                bytes->data());
            return;
        }
        // In steps: the reader learns the size, deletes the property, and
        // each deletion asks for the next step.
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // Asks for the reader's property changes, so that its deletions arrive here as
        // PropertyNotify events.
        xcb_change_window_attributes(conn_, requestor, XCB_CW_EVENT_MASK, &mask);
        // The INCR property carries the size as 32 bits, so larger sizes are capped at UINT32_MAX.
        const uint32_t size = uint32_t(std::min<size_t>(bytes->size(), UINT32_MAX));
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, incr_, 32, 1, &size);
        // A new reply to the same window and property replaces any unfinished one.
        std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
        // A reader that went away mid-way never asks for its next step.
        if (transfers_.size() >= kMostTransfers) transfers_.erase(transfers_.begin());
        transfers_.push_back(Transfer{requestor, property, type, std::move(bytes), 0});
    }

    void next_step(const xcb_property_notify_event_t& p) {
        // Only deletions ask for the next step; the reader's deletion of the INCR property asks
        // for the first.
        if (p.state != XCB_PROPERTY_DELETE) return;
        auto t = std::find_if(transfers_.begin(), transfers_.end(),
                              [&](const Transfer& x) { return x.requestor == p.window && x.property == p.atom; });
        if (t == transfers_.end()) return;
        const size_t left = t->data->size() - t->offset;
        // For example, 600000 bytes with a 258044-byte step go out as 258044, 258044 and 83912
        // bytes, then 0.
        const size_t step = std::min(left, step_);
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, t->requestor, t->property, t->type, 8, uint32_t(step),
                            t->data->data() + t->offset);
        t->offset += step;
        // The last step is an empty one.
        if (step == 0) {
            const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
            // We stop listening to the reader's window, and the finished transfer is dropped.
            xcb_change_window_attributes(conn_, t->requestor, XCB_CW_EVENT_MASK, &none);
            transfers_.erase(t);
        }
    }

    void save_with_manager() {
        if (!offer_) return;
        auto cookie = xcb_get_selection_owner(conn_, manager_);
        xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(conn_, cookie, nullptr);
        // When no manager owns its selection, there is nothing to store and no wait.
        const bool running = reply && reply->owner != XCB_WINDOW_NONE;
        std::free(reply);
        if (!running) return;
        std::vector<xcb_atom_t> list;
        for (const ImageType& t : types_) list.push_back(t.atom);
        // The types the manager should save are written on our own window, under the property
        // named in the request below.
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, saved_, XCB_ATOM_ATOM, 32, uint32_t(list.size()),
                            list.data());
        xcb_convert_selection(conn_, window_, manager_, save_targets_, saved_, server_time());
        xcb_flush(conn_);
        // The manager reads the image from us meanwhile.
        saved_answer_ = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        // Events are served while waiting, because the manager fetches the image from us; a clear
        // that resets offer_ also ends the wait.
        while (!saved_answer_ && offer_ && !xcb_connection_has_error(conn_)) {
            handle_pending();
            xcb_flush(conn_);
            if (saved_answer_) break;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd fd{xcb_get_file_descriptor(conn_), POLLIN, 0};
            // Waits on the X connection only, so jobs sent by run() are held until this loop ends,
            // after three seconds at most.
            poll(&fd, 1, int(left.count()));
        }
    }

    xcb_connection_t* conn_ = nullptr;
    int wake_ = -1;
    xcb_window_t window_ = 0;
    xcb_atom_t clipboard_ = 0, targets_ = 0, timestamp_ = 0, incr_ = 0, manager_ = 0, save_targets_ = 0, clock_ = 0,
               saved_ = 0;
    std::vector<ImageType> types_;
    size_t step_ = 0;

    // Guards jobs_, the only field that other threads change.
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;

    // The serving thread's own.
    std::unique_ptr<Offer> offer_;
    std::vector<Transfer> transfers_;
    std::deque<xcb_generic_event_t*> held_;
    bool saved_answer_ = false;
};

}  // namespace

bool offer_png(std::vector<uint8_t> png) {
    // Creates the Owner on first use. The result is false when it could not start or could not
    // take the selection.
    Owner* owner = Owner::instance(true);
    return owner && owner->offer(std::move(png));
}

void store_with_manager() {
    // Never creates an Owner: if no image was ever offered, there is nothing to store.
    if (Owner* owner = Owner::instance(false)) owner->store();
}

}  // namespace quilmark::clipboard::image_owner
