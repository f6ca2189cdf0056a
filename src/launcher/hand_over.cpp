// The hand-over of a later start's command line to the running instance: the
// same D-Bus call GApplication's remote side makes, made before this process
// has loaded any of the application.
#include <gio/gio.h>

#include <cstdlib>

#include "launcher/launcher.hpp"

namespace quilmark::launcher {

namespace {

// Where this process serves the command-line object while it waits, and its
// interface, as GApplication has them.
constexpr const char* kCommandLinePath = "/org/gtk/Application/CommandLine";
constexpr const char* kCommandLineXml =
    "<node><interface name='org.gtk.private.CommandLine'>"
    "<method name='Print'><arg type='s' name='message' direction='in'/></method>"
    "<method name='PrintError'><arg type='s' name='message' direction='in'/></method>"
    "</interface></node>";

void serve_print(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                 GDBusMethodInvocation* invocation, gpointer) {
    const gchar* message = nullptr;
    g_variant_get_child(parameters, 0, "&s", &message);
    if (g_str_equal(method, "Print"))
        g_print("%s", message);
    else
        g_printerr("%s", message);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// The working folder, the (empty) parsed options, and the start-up
// notification this start may carry, which the running instance completes
// with the window it shows.
GVariant* platform_data() {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    gchar* cwd = g_get_current_dir();
    g_variant_builder_add(&builder, "{sv}", "cwd", g_variant_new_bytestring(cwd));
    g_free(cwd);
    g_variant_builder_add(&builder, "{sv}", "options", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
    const char* startup_id = std::getenv("DESKTOP_STARTUP_ID");
    if (startup_id && g_utf8_validate(startup_id, -1, nullptr))
        g_variant_builder_add(&builder, "{sv}", "desktop-startup-id", g_variant_new_string(startup_id));
    return g_variant_builder_end(&builder);
}

struct Answer {
    GMainLoop* loop = nullptr;
    GVariant* reply = nullptr;
    GError* error = nullptr;
};

void answered(GObject* bus, GAsyncResult* result, gpointer data) {
    auto* answer = static_cast<Answer*>(data);
    answer->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &answer->error);
    g_main_loop_quit(answer->loop);
}

}  // namespace

std::string object_path(std::string_view identifier) {
    std::string path = "/";
    for (char c : identifier) path += c == '.' ? '/' : c == '-' ? '_' : c;
    return path;
}

namespace {

// One CommandLine call to the name's owner, answered on this thread.
Answer call_command_line(GDBusConnection* bus, GMainContext* context, const std::string& name,
                         const std::string& path, int argc, char** argv) {
    Answer answer;
    answer.loop = g_main_loop_new(context, FALSE);
    // No bus activation: with no owner the name answers at once, and this
    // process starts the application itself.
    g_dbus_connection_call(bus, name.c_str(), path.c_str(), "org.gtk.Application", "CommandLine",
                           g_variant_new("(o@aay@a{sv})", kCommandLinePath,
                                         g_variant_new_bytestring_array(argv, argc), platform_data()),
                           G_VARIANT_TYPE("(i)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT, nullptr, answered,
                           &answer);
    g_main_loop_run(answer.loop);
    g_main_loop_unref(answer.loop);
    return answer;
}

// What an instance answers while it ends: no answer at all, or its objects
// already gone while it still holds the name.
bool ending_owner(const GError* error) {
    for (GDBusError code : {G_DBUS_ERROR_NO_REPLY, G_DBUS_ERROR_UNKNOWN_METHOD, G_DBUS_ERROR_UNKNOWN_OBJECT,
                            G_DBUS_ERROR_UNKNOWN_INTERFACE})
        if (g_error_matches(error, G_DBUS_ERROR, code)) return true;
    return false;
}

}  // namespace

std::optional<int> hand_over(std::string_view identifier, int argc, char** argv) {
    // Without a session bus every start is a first one, as GApplication has it.
    // The connection is the process's shared one: an application loaded
    // after this goes on with it rather than connecting again.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return std::nullopt;

    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kCommandLineXml, nullptr);
    static const GDBusInterfaceVTable vtable = {serve_print, nullptr, nullptr, {}};
    const guint served =
        g_dbus_connection_register_object(bus, kCommandLinePath, node->interfaces[0], &vtable, nullptr, nullptr, nullptr);

    const std::string name(identifier);
    const std::string path = object_path(identifier);
    // An instance that was ending as the call reached it is asked again
    // until it has let go of the name (for at most 5 s): then this start is
    // a first one.
    Answer answer = call_command_line(bus, context, name, path, argc, argv);
    for (int tries = 0; tries < 100 && ending_owner(answer.error); ++tries) {
        g_clear_error(&answer.error);
        g_usleep(50 * 1000);
        answer = call_command_line(bus, context, name, path, argc, argv);
    }

    if (served) g_dbus_connection_unregister_object(bus, served);
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);

    if (answer.reply) {
        gint status = 0;
        g_variant_get(answer.reply, "(i)", &status);
        g_variant_unref(answer.reply);
        return status;
    }
    const bool nobody = g_error_matches(answer.error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                        g_error_matches(answer.error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN);
    if (!nobody) g_printerr("%s\n", answer.error->message);
    g_error_free(answer.error);
    if (nobody) return std::nullopt;
    return 1;
}

}  // namespace quilmark::launcher
