#pragma once
// The session's indicator host, played by a test: holding the watcher's name
// makes the application publish its tray menu on the session bus
// (com.canonical.dbusmenu), where the test reads it and clicks its items.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// One item of the tray menu as the application publishes it.
struct TrayItem {
    int id;
    std::string type;  // "separator" or empty
    std::string label;
    bool enabled;
};

class TrayHost {
public:
    TrayHost() = default;
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;
    ~TrayHost() {
        if (!bus_) return;
        GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ReleaseName",
                                                  g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (r) g_variant_unref(r);
        g_object_unref(bus_);
    }

    // Takes the watcher's name on the session bus; it is let go with this host.
    void hold() {
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(bus_, nullptr) << "needs the session bus of the test harness";
        GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", kWatcher, 4u), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        ASSERT_NE(r, nullptr);
        g_variant_unref(r);
    }

    // The menu's items in order, or nothing while the application has not
    // published it.
    std::optional<std::vector<TrayItem>> published() const {
        GVariant* r = g_dbus_connection_call_sync(
            bus_, kApp, kMenuPath, "com.canonical.dbusmenu", "GetLayout",
            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000,
            nullptr, nullptr);
        if (!r) return std::nullopt;
        std::vector<TrayItem> out;
        GVariant* layout = g_variant_get_child_value(r, 1);
        GVariant* children = g_variant_get_child_value(layout, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* item = g_variant_get_variant(boxed);
            TrayItem p{};
            GVariant* props = nullptr;
            g_variant_get(item, "(i@a{sv}@av)", &p.id, &props, nullptr);
            const char* text = nullptr;
            if (g_variant_lookup(props, "type", "&s", &text)) p.type = text;
            if (g_variant_lookup(props, "label", "&s", &text)) p.label = text;
            gboolean enabled = TRUE;
            g_variant_lookup(props, "enabled", "b", &enabled);
            p.enabled = enabled;
            out.push_back(p);
            g_variant_unref(props);
            g_variant_unref(item);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(layout);
        g_variant_unref(r);
        return out;
    }

    // The labels of the menu's action items (the version line and the
    // separators left out).
    std::vector<std::string> action_labels() const {
        std::vector<std::string> labels;
        if (auto menu = published()) {
            for (size_t i = 1; i < menu->size(); ++i)
                if ((*menu)[i].type != "separator") labels.push_back((*menu)[i].label);
        }
        return labels;
    }

    // A click on the item `id`, as the host sends it.
    void click(int id) const {
        GVariant* r = g_dbus_connection_call_sync(
            bus_, kApp, kMenuPath, "com.canonical.dbusmenu", "Event",
            g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
            2000, nullptr, nullptr);
        ASSERT_NE(r, nullptr);
        g_variant_unref(r);
    }

    // A click on the item labelled `label`.
    void click(const std::string& label) const {
        auto menu = published();
        ASSERT_TRUE(menu.has_value());
        auto item = std::find_if(menu->begin(), menu->end(), [&](const TrayItem& p) { return p.label == label; });
        ASSERT_NE(item, menu->end()) << label;
        click(item->id);
    }

private:
    static constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
    static constexpr const char* kApp = "com.halvo.dornavel";
    static constexpr const char* kMenuPath = "/org/ayatana/NotificationItem/dornavel/Menu";

    GDBusConnection* bus_ = nullptr;
};

}  // namespace test_support
