// The tray's native menu on a real display: items, activation, relabelling.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mainloop/mainloop.hpp"
#include "paths/paths.hpp"
#include "tray/tray.hpp"
#include "tray/tray_gtk.hpp"

namespace tr = quilmark::tray;
using namespace std::chrono_literals;

namespace {

// One menu widget as read back from GTK, in the same shape expected() builds from the model, so
// EXPECT_EQ can compare whole menus; PrintTo makes gtest print mismatches readably.
struct Shown {
    std::string id;
    std::string label;  // empty for a separator
    bool sensitive;
    bool operator==(const Shown&) const = default;
    friend void PrintTo(const Shown& s, std::ostream* os) {
        *os << "{" << s.id << ", " << s.label << ", " << s.sensitive << "}";
    }
};

// Returns the native menu's children in container order, or nothing when no menu exists for the
// id. Only the list returned by gtk_container_get_children is freed; the widgets stay owned by the
// menu.
std::vector<GtkWidget*> items_of(std::string_view tray) {
    std::vector<GtkWidget*> out;
    GtkMenu* menu = tr::native_menu(tray);
    if (!menu) return out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* it = children; it; it = it->next) out.push_back(GTK_WIDGET(it->data));
    g_list_free(children);
    return out;
}

std::vector<Shown> shown(std::string_view tray) {
    std::vector<Shown> out;
    for (GtkWidget* w : items_of(tray)) {
        // Each widget carries its item id as object data under this key; a widget without it reads
        // as an empty id.
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "quilmark-tray-item-id"));
        const bool separator = GTK_IS_SEPARATOR_MENU_ITEM(w);
        out.push_back({id ? id : "", separator ? "" : gtk_menu_item_get_label(GTK_MENU_ITEM(w)),
                       bool(gtk_widget_get_sensitive(w))});
    }
    return out;
}

std::vector<Shown> expected(const tr::Menu& menu) {
    std::vector<Shown> out;
    // A separator is expected to be sensitive whatever its enabled flag says; other items follow
    // their enabled flag.
    for (const tr::MenuItem& item : menu) out.push_back({item.id, item.label, item.separator ? true : item.enabled});
    return out;
}

// Fires the first widget whose id matches, as a click would. An unknown id is recorded as a
// non-fatal failure, so the remaining steps still run.
void activate(std::string_view tray, std::string_view id) {
    for (GtkWidget* w : items_of(tray)) {
        const char* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "quilmark-tray-item-id"));
        if (item_id && id == item_id) {
            gtk_menu_item_activate(GTK_MENU_ITEM(w));
            return;
        }
    }
    ADD_FAILURE() << "no item " << id;
}

// Runs every pending event on the default main context without blocking, so work the tray queued
// there is finished before the test looks at the menu.
void drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

class Tray : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
        // This thread owns the default context, so work queued on it from any thread is run here
        // by drain().
        ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
    }

    void SetUp() override {
        // Every test starts from a fresh icon with the English menu; the handler records activated
        // ids in order in chosen.
        icon = tr::TrayIcon{std::string(tr::kTrayId), std::string(tr::kTooltip), tr::tray_menu("en", "0.2.38"),
                            [this](const std::string& id) { chosen.push_back(id); }};
    }

    void TearDown() override {
        (void)tr::remove_tray(tr::kTrayId);
        drain();
    }

    tr::TrayIcon icon;
    std::vector<std::string> chosen;
};

}  // namespace

TEST_F(Tray, MenuShowsTheModelAndActivationReachesTheHandler) {
    ASSERT_TRUE(tr::create_tray(icon));
    // The test session has no indicator host.
    EXPECT_EQ(tr::backend(tr::kTrayId), tr::Backend::StatusIcon);
    EXPECT_EQ(shown(tr::kTrayId), expected(icon.menu));

    // The disabled version line is activated along with the rest to show it is filtered out.
    for (const char* id : {"capture", "quilmark-version", "folder", "settings", "quit"}) activate(tr::kTrayId, id);
    // The disabled version line never reaches the handler.
    EXPECT_EQ(chosen, (std::vector<std::string>{"capture", "folder", "settings", "quit"}));
}

TEST_F(Tray, RelabelKeepsItemsAndIds) {
    ASSERT_TRUE(tr::create_tray(icon));
    // Kept to show that relabel changes the existing GtkMenu in place rather than building a new
    // one.
    GtkMenu* before = tr::native_menu(tr::kTrayId);
    const tr::Menu spanish = tr::tray_menu("es", "0.2.38");
    ASSERT_TRUE(tr::relabel(tr::kTrayId, spanish));
    EXPECT_EQ(tr::native_menu(tr::kTrayId), before);
    EXPECT_EQ(shown(tr::kTrayId), expected(spanish));
    activate(tr::kTrayId, "folder");
    EXPECT_EQ(chosen, std::vector<std::string>{"folder"});
}

TEST_F(Tray, SetMenuRebuildsEvenFromInsideAnActivation) {
    // A language change picked from the menu itself replaces that menu while
    // its item is being activated.
    icon.on_activate = [this](const std::string& id) {
        chosen.push_back(id);
        // A failing ASSERT here returns only from the handler, not from the test.
        ASSERT_TRUE(tr::set_menu(tr::kTrayId, tr::tray_menu("zh-CN", "0.2.38")));
    };
    ASSERT_TRUE(tr::create_tray(icon));
    activate(tr::kTrayId, "settings");
    // Lets any work queued by the nested set_menu run before the new menu is read.
    drain();
    EXPECT_EQ(shown(tr::kTrayId), expected(tr::tray_menu("zh-CN", "0.2.38")));
    activate(tr::kTrayId, "quit");
    EXPECT_EQ(chosen, (std::vector<std::string>{"settings", "quit"}));
}

TEST_F(Tray, CallsFromAnotherThreadAndErrors) {
    // Each optional stays empty until the worker sets it; unknown is set last, so it marks the
    // worker's end.
    std::optional<quilmark::Status> created, twice, unknown;
    std::thread worker([&] {
        created = tr::create_tray(icon);
        twice = tr::create_tray(icon);
        unknown = tr::set_menu("nope", icon.menu);
    });
    const auto end = std::chrono::steady_clock::now() + 5s;
    // The worker's calls need the main loop, so this thread keeps draining while it waits; the
    // five-second limit keeps a stuck call from hanging the test before join.
    while (!unknown && std::chrono::steady_clock::now() < end) {
        drain();
        std::this_thread::sleep_for(2ms);
    }
    worker.join();
    ASSERT_TRUE(created && *created);
    ASSERT_FALSE(*twice);
    EXPECT_EQ(twice->error().display(), "error de GTK: a tray icon with the id dornavel already exists");
    ASSERT_FALSE(*unknown);
    EXPECT_EQ(unknown->error().display(), "error de GTK: no tray icon with the id nope");

    // Once removed, the id has no backend, no native menu, and relabel fails.
    ASSERT_TRUE(tr::remove_tray(tr::kTrayId));
    EXPECT_FALSE(tr::backend(tr::kTrayId).has_value());
    EXPECT_EQ(tr::native_menu(tr::kTrayId), nullptr);
    EXPECT_FALSE(tr::relabel(tr::kTrayId, icon.menu));
}

TEST_F(Tray, IndicatorWhenTheSessionHasAnIndicatorHost) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr) << "needs the session bus of the test harness";
    // Taking the watcher's name is enough for the host to count as present.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);

    ASSERT_TRUE(tr::create_tray(icon));
    EXPECT_EQ(tr::backend(tr::kTrayId), tr::Backend::Indicator);
    EXPECT_EQ(shown(tr::kTrayId), expected(icon.menu));
    activate(tr::kTrayId, "capture");
    EXPECT_EQ(chosen, std::vector<std::string>{"capture"});

    // The indicator names its icon by file: our own drawing, written privately.
    auto dir = quilmark::paths::private_temp_dir("quilmark-tray");
    ASSERT_TRUE(dir);
    GdkPixbuf* image = gdk_pixbuf_new_from_file((*dir / "quilmark-tray.png").c_str(), nullptr);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(image), 64);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(image));
    g_object_unref(image);

    // Releasing the name keeps the watcher from appearing present to later tests on the same
    // session bus; the reply may be null and is then ignored.
    reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "ReleaseName", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    g_object_unref(bus);
}
