// Runs in the web process beside every page: hands shared memory the
// application sends to the page as an ArrayBuffer, so that display-sized
// pictures reach the page in one copy instead of being streamed in pieces.
#include <gio/gunixfdlist.h>
#include <jsc/jsc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/parallel_copy.hpp"
#include "page_extension/message.hpp"

namespace {

using quilmark::page_extension::kPresentFlag;
using quilmark::page_extension::kSharedMessage;

// Key under which each page keeps its main frame's script context: set for each new document, read
// for every message.
constexpr const char* kContextKey = "quilmark-script-context";

// The message's file, mapped for reading; null when it cannot be.
struct Mapping {
    void* address = nullptr;
    size_t size = 0;
    ~Mapping() {
        if (address) ::munmap(address, size);
    }
};

// Every message of our name gets exactly one reply: no parameters on success, else "(s)" with the
// error text.
void reply(WebKitUserMessage* message, const char* error) {
    webkit_user_message_send_reply(
        message, webkit_user_message_new(kSharedMessage, error ? g_variant_new("(s)", error) : nullptr));
}

std::unique_ptr<Mapping> map_file(WebKitUserMessage* message) {
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    // Exactly one descriptor is accepted; an empty or unreadable file also gives null, which the
    // caller reports as unmappable.
    if (!fds || g_unix_fd_list_get_length(fds) != 1) return nullptr;
    // g_unix_fd_list_get hands back a duplicate descriptor, which is closed below once the mapping
    // is made or refused; the mapping outlives it.
    int fd = g_unix_fd_list_get(fds, 0, nullptr);
    if (fd < 0) return nullptr;
    struct stat st {};
    std::unique_ptr<Mapping> m;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        void* address = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (address != MAP_FAILED) {
            m = std::make_unique<Mapping>();
            m->address = address;
            m->size = size_t(st.st_size);
        }
    }
    ::close(fd);
    return m;
}

// Script buffers must live in the engine's own heap, so the bytes are copied
// once into a new one, on a few threads.
JSCValue* buffer_with(JSCContext* js, const Mapping& m) {
    JSCValue* array = jsc_value_new_typed_array(js, JSC_TYPED_ARRAY_UINT8, m.size);
    if (!array || !jsc_value_is_typed_array(array)) {
        if (array) g_object_unref(array);
        // A failed allocation may leave an exception pending in the context; it is cleared so
        // later evaluations do not see it.
        jsc_context_clear_exception(js);
        return nullptr;
    }
    gsize length = 0;
    auto* out = static_cast<uint8_t*>(jsc_value_typed_array_get_data(array, &length));
    if (!out || length != m.size) {
        g_object_unref(array);
        return nullptr;
    }
    // One part per 4 MiB, between 1 and 4: 1 MiB is copied in 1 part, 10 MiB in 2, 20 MiB or more
    // in 4.
    quilmark::copy_in_parts(out, static_cast<const uint8_t*>(m.address), m.size,
                            std::clamp<size_t>(m.size >> 22, 1, 4));
    JSCValue* buffer = jsc_value_typed_array_get_buffer(array);
    // The array's reference is dropped; the returned buffer is the caller's to release.
    g_object_unref(array);
    return buffer;
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    // FALSE leaves messages of other names to other handlers.
    if (std::strcmp(webkit_user_message_get_name(message), kSharedMessage) != 0) return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)"))) {
        reply(message, "malformed message");
        return TRUE;
    }
    const char* event = nullptr;
    const char* payload = nullptr;
    // &s borrows the strings from params, which the message keeps alive for this call.
    g_variant_get(params, "(&s&s)", &event, &payload);
    auto m = map_file(message);
    if (!m) {
        reply(message, "the shared memory could not be mapped");
        return TRUE;
    }
    auto* js = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), kContextKey));
    if (!js) {
        reply(message, "the page has no script context");
        return TRUE;
    }
    // The bridge is looked up again for each message, so a page that replaced its document is
    // reached through its new bridge.
    JSCValue* object = jsc_value_new_from_json(js, payload);
    JSCValue* dispatch = jsc_context_evaluate(js, "window.__QUILMARK__ && window.__QUILMARK__.__dispatch", -1);
    JSCValue* buffer = nullptr;
    const char* error = nullptr;
    // The checks run in order and the first failure decides the reply; the copy is made only when
    // both payload and bridge are usable.
    if (!object || !jsc_value_is_object(object)) {
        error = "the payload is not an object";
    } else if (!dispatch || !jsc_value_is_function(dispatch)) {
        error = "the page has no bridge";
    } else if (!(buffer = buffer_with(js, *m))) {
        error = "no script buffer for the shared memory";
    } else {
        // The mapping is dropped once its bytes are in the buffer, before any page script runs.
        m.reset();
        jsc_value_object_set_property(object, "data", buffer);
        JSCValue* result = jsc_value_function_call(dispatch, G_TYPE_STRING, event, JSC_TYPE_VALUE, object, G_TYPE_NONE);
        if (result) g_object_unref(result);
        // A throw in the page is logged and cleared, and the reply still reports success.
        if (JSCException* e = jsc_context_get_exception(js)) {
            g_warning("the page failed on shared memory: %s", jsc_exception_get_message(e));
            jsc_context_clear_exception(js);
        }
    }
    if (buffer) g_object_unref(buffer);
    if (dispatch) g_object_unref(dispatch);
    if (object) g_object_unref(object);
    reply(message, error);
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

// Each new document of a page's main frame: its script context is kept on
// the page for the messages, and the page is told the extension is there.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    // Only the main frame's document is kept, so a subframe never replaces the context that
    // messages use.
    if (!webkit_frame_is_main_frame(frame)) return;
    JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* yes = jsc_value_new_boolean(js, TRUE);
    jsc_context_set_value(js, kPresentFlag, yes);
    g_object_unref(yes);
    // The page takes over the context's reference; a newer document's context replaces it, and the
    // old one is released then.
    g_object_set_data_full(G_OBJECT(page), kContextKey, js, g_object_unref);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
