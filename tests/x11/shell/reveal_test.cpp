// Revealing a file goes through org.freedesktop.FileManager1.ShowItems when a
// file manager owns that name on the session bus. A file manager of our own,
// on its own thread, records the call.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "commands/platform_commands.hpp"
#include "paths/paths.hpp"

using namespace quilmark;
namespace fs = std::filesystem;

namespace {

// Checks that revealing a file sends ShowItems on the session bus with the file's URI once a file
// manager owns org.freedesktop.FileManager1. FakeFileManager runs its own GLib main context on a
// separate thread. On that thread it exports the object described by kIntrospection, claims the
// well-known name, and records every URI that ShowItems carries. The test polls the atomic owned
// flag until the name is acquired, calls open_in_finder, and reads the recorded URIs under the
// mutex. The destructor stops the loop and joins the thread, and only then frees the loop and
// context.
const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup" direction="in"/></method>
  </interface></node>)";

struct FakeFileManager {
    std::mutex m;
    // Written by the method handler on the fake's thread and read by the test thread, so both
    // sides hold m.
    std::vector<std::string> shown;
    // Set by the name-acquired callback and polled by the test without the mutex, which is why it
    // is atomic.
    std::atomic<bool> owned{false};
    GMainContext* ctx = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(ctx, FALSE);
    std::thread thread;

    void start() {
        thread = std::thread([this] {
            // Making ctx the thread default here means the method and name-acquired callbacks are
            // dispatched by this thread's loop, not by the test thread's default context.
            g_main_context_push_thread_default(ctx);
            GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
            static const GDBusInterfaceVTable vtable = {
                +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                    GDBusMethodInvocation* inv, gpointer self) {
                    auto* fm = static_cast<FakeFileManager*>(self);
                    GVariantIter* it = nullptr;
                    const gchar* startup = nullptr;
                    const gchar* uri = nullptr;
                    // The "as" part yields an iterator the handler must free, and "&s" borrows the
                    // startup string instead of copying it.
                    g_variant_get(params, "(as&s)", &it, &startup);
                    std::lock_guard lock(fm->m);
                    while (g_variant_iter_loop(it, "&s", &uri)) fm->shown.emplace_back(uri);
                    g_variant_iter_free(it);
                    // Replying with no value sends an empty reply, which completes the caller's
                    // ShowItems call.
                    g_dbus_method_invocation_return_value(inv, nullptr);
                },
                nullptr, nullptr, {}};
            g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
            // The name is claimed only after the object is registered, so a caller that finds the
            // name owner also finds the object at that path.
            g_bus_own_name_on_connection(
                bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeFileManager*>(self)->owned = true; },
                nullptr, this, nullptr);
            // Blocks until the destructor quits the loop, then releases the bus objects on the
            // same thread that used them.
            g_main_loop_run(loop);
            g_dbus_node_info_unref(info);
            g_object_unref(bus);
            g_main_context_pop_thread_default(ctx);
        });
    }
    ~FakeFileManager() {
        // Quitting first is required because join would otherwise wait forever on a running loop;
        // if start was never called, the thread is not joinable and only the unrefs run.
        g_main_loop_quit(loop);
        if (thread.joinable()) thread.join();
        g_main_loop_unref(loop);
        g_main_context_unref(ctx);
    }
};

}  // namespace

TEST(Reveal, ShowsTheFileThroughTheFileManager) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under scripts/harness";
    fs::path dir = fs::temp_directory_path() / ("qm-reveal-" + paths::new_uuid());
    // The folder name starts with a dash and the file name contains a space, so both must survive
    // URI encoding; the expected value keeps "-n" and turns the space into %20.
    fs::create_directories(dir / "-n");
    fs::path file = dir / "-n" / "shot one.png";
    std::ofstream(file) << "x";

    FakeFileManager fm;
    fm.start();
    // The name is acquired asynchronously on the fake's thread, so the test waits up to ten
    // seconds in 10 ms steps.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fm.owned && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fm.owned);

    auto revealed = commands::open_in_finder(file, true);
    ASSERT_TRUE(revealed) << revealed.error().display();
    // The size is checked without any further waiting, so the URI must already be recorded by the
    // time open_in_finder returns.
    std::lock_guard lock(fm.m);
    ASSERT_EQ(fm.shown.size(), 1u);
    EXPECT_EQ(fm.shown[0], "file://" + (dir / "-n").string() + "/shot%20one.png");
    fs::remove_all(dir);
}
