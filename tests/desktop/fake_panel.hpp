#pragma once
// A desktop panel's side of the tray, on a test's session bus: the StatusNotifierWatcher that
// tray icons register with, and the calls a panel makes on a registered icon and its menu.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tapfold::test {

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

class FakePanel {
public:
    // Takes the watcher's name on the bus; throws when it can't.
    explicit FakePanel(const std::string& bus_address);
    ~FakePanel();
    FakePanel(const FakePanel&) = delete;
    FakePanel& operator=(const FakePanel&) = delete;

    // Waits until an icon registers; its bus name, or nothing when none did in time.
    std::string wait_for_item(std::chrono::milliseconds limit);
    int registrations();

    // The icon's properties (a{sv}); null when it did not answer.
    Variant item_properties(const std::string& item);
    // Calls a method of the icon with the pointer's position, as a click does; whether it answered.
    bool click_item(const std::string& item, const std::string& method);
    // The menu at the path: the id and label of each top-level entry.
    std::vector<std::pair<int, std::string>> menu_entries(const std::string& item, const std::string& menu);
    // A click on a menu entry; whether it answered (the program may end before it does).
    bool click_menu_entry(const std::string& item, const std::string& menu, int id);
    // A click on the entry with that label in the icon's menu; whether the entry was there.
    bool choose(const std::string& item, const std::string& label);

private:
    void close();
    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* args, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError**, gpointer self);
    Variant call(const std::string& dest, const std::string& path, const std::string& interface,
                 const std::string& method, GVariant* args);

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    guint object_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable registered_;
    std::vector<std::string> items_;
};

}  // namespace tapfold::test
