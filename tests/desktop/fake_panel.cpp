/*
 * Plays a desktop panel on a test's bus. The constructor connects, exports the watcher object,
 * starts a thread that serves it and only then asks for the watcher's name. Icons that register
 * reach on_call on that thread, which stores them in items_ under mutex_ and wakes wait_for_item
 * on the test's thread. The test then passes the returned bus name to the methods that read or
 * click the icon and its menu, and these go through the blocking call().
 */
#include "fake_panel.hpp"

#include <stdexcept>

namespace tapfold::test {

namespace {

// GDBus checks incoming calls against this description: a method not listed here, or one with
// other argument types, gets an error reply without reaching on_call.
constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)xml";

// A call on the bus gets this long: the program may be slow to answer on a loaded machine.
constexpr int kCallTimeoutMs = 60'000;

// Copies the message before freeing the error that owns it. The pointer comes by value, so the
// caller's copy must not be used afterwards.
std::string take_error(GError* error) {
    std::string text = error ? error->message : "unknown";
    g_clear_error(&error);
    return text;
}

}  // namespace

FakePanel::FakePanel(const std::string& bus_address) {
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus_) throw std::runtime_error("the panel can't reach the bus: " + take_error(error));

    // The watcher answers on a loop of its own, so the test can wait and call meanwhile.
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // GDBus serves an object on the context that is the thread's default at registration, so
    // context_ has to be pushed before the call below. Otherwise the watcher's calls would wait on
    // a context that loop_ does not run.
    g_main_context_push_thread_default(context_);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable{on_call, on_property, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                                nullptr, &error);
    // The registration keeps its own reference to the interface description.
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context_);
    if (!object_) {
        // The destructor does not run when a constructor throws, so what exists so far is released
        // here.
        close();
        throw std::runtime_error("the watcher can't be exported: " + take_error(error));
    }
    // Serving starts before the name is requested, so an icon that reacts to the name's new owner
    // gets an answer.
    thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });

    // DBUS_NAME_FLAG_DO_NOT_QUEUE; 1 is "now the primary owner".
    auto answer = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                       g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u));
    // Stays 0 when the call fails, so one check covers a failed call and a refusal, such as 3 when
    // another connection already owns the name.
    guint32 reply = 0;
    if (answer) g_variant_get(answer.get(), "(u)", &reply);
    if (reply != 1) {
        // The thread runs by now, and destroying thread_ while joinable would terminate the test
        // program, so it must be joined before the throw.
        close();
        throw std::runtime_error("the panel can't take the watcher's name");
    }
}

FakePanel::~FakePanel() { close(); }

// Works on a half-built panel, as each step checks what exists. The thread is joined first, so no
// callback still uses this object when the rest is released.
void FakePanel::close() {
    if (loop_) g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
    if (object_) g_dbus_connection_unregister_object(bus_, object_);
    object_ = 0;
    // Closing lets the bus tell the icon at once that the watcher is gone.
    if (bus_) {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_clear_object(&bus_);
    }
    if (loop_) g_main_loop_unref(loop_);
    loop_ = nullptr;
    if (context_) g_main_context_unref(context_);
    context_ = nullptr;
}

// Returns at once when an icon registered earlier. With several registrations the latest wins.
std::string FakePanel::wait_for_item(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    registered_.wait_for(lock, limit, [&] { return !items_.empty(); });
    return items_.empty() ? std::string() : items_.back();
}

// Entries are never removed or merged, so an icon that registers twice counts as two.
int FakePanel::registrations() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(items_.size());
}

// Runs on the loop's thread. RegisterStatusNotifierHost needs no work and just gets the empty
// reply.
void FakePanel::on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* args, GDBusMethodInvocation* invocation, gpointer self) {
    auto* panel = static_cast<FakePanel*>(self);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
        const gchar* service = nullptr;
        g_variant_get(args, "(&s)", &service);
        // An icon names its bus name, or only its object path on the caller's connection.
        std::string item = service[0] == '/' ? sender : service;
        g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      "StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()), nullptr);
        {
            std::lock_guard lock(panel->mutex_);
            panel->items_.push_back(item);
        }
        panel->registered_.notify_all();
    }
    // The reply goes out after the item is stored, so once an icon has its answer wait_for_item
    // can already find it.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* FakePanel::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError**, gpointer self) {
    auto* panel = static_cast<FakePanel*>(self);
    std::string_view name(property);
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    // Whatever name was not matched above gets the list of items, so a new property in kWatcherXml
    // needs its own branch before this.
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    std::lock_guard lock(panel->mutex_);
    for (const auto& item : panel->items_) g_variant_builder_add(&items, "s", item.c_str());
    return g_variant_builder_end(&items);
}

// Blocks the calling thread until the reply. An error reply and a timeout both give null, with the
// reason dropped. A floating args is consumed, so callers build it inline and don't free it.
Variant FakePanel::call(const std::string& dest, const std::string& path, const std::string& interface,
                        const std::string& method, GVariant* args) {
    GVariant* answer = g_dbus_connection_call_sync(bus_, dest.c_str(), path.c_str(), interface.c_str(),
                                                   method.c_str(), args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                   kCallTimeoutMs, nullptr, nullptr);
    return Variant(answer);
}

// The reply is a tuple holding one dictionary; child 0 unwraps it with a reference of its own, so
// it outlives the reply.
Variant FakePanel::item_properties(const std::string& item) {
    auto answer = call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                       g_variant_new("(s)", "org.kde.StatusNotifierItem"));
    return answer ? Variant(g_variant_get_child_value(answer.get(), 0)) : nullptr;
}

// True means the icon replied without an error, not that the click's effect is visible yet.
bool FakePanel::click_item(const std::string& item, const std::string& method) {
    return call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method, g_variant_new("(ii)", 10, 10)) !=
           nullptr;
}

std::vector<std::pair<int, std::string>> FakePanel::menu_entries(const std::string& item, const std::string& menu) {
    // An empty list of names asks for every property; in the call below 0 is the menu's root and
    // -1 sets no limit on depth.
    const gchar* every[] = {nullptr};
    auto answer = call(item, menu, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, every));
    std::vector<std::pair<int, std::string>> entries;
    if (!answer) return entries;
    // (revision, (id, properties, children)); each child is a variant of (id, properties, children).
    Variant layout(g_variant_get_child_value(answer.get(), 1));
    Variant children(g_variant_get_child_value(layout.get(), 2));
    for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
        Variant boxed(g_variant_get_child_value(children.get(), i));
        Variant child(g_variant_get_variant(boxed.get()));
        gint32 id = 0;
        g_variant_get_child(child.get(), 0, "i", &id);
        Variant properties(g_variant_get_child_value(child.get(), 1));
        // A failed lookup leaves this as it is, so an entry without a label is listed with empty
        // text.
        const gchar* label = "";
        g_variant_lookup(properties.get(), "label", "&s", &label);
        entries.emplace_back(id, label);
    }
    return entries;
}

bool FakePanel::click_menu_entry(const std::string& item, const std::string& menu, int id) {
    return call(item, menu, "com.canonical.dbusmenu", "Event",
                g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u)) != nullptr;
}

// Clicks the first entry whose label matches exactly. The menu path points into properties, which
// must therefore live until the loop is done.
bool FakePanel::choose(const std::string& item, const std::string& label) {
    auto properties = item_properties(item);
    const gchar* menu = nullptr;
    if (!properties || !g_variant_lookup(properties.get(), "Menu", "&o", &menu)) return false;
    for (const auto& [id, text] : menu_entries(item, menu)) {
        if (text != label) continue;
        // The answer is ignored: an entry such as Quit may end the program before it replies.
        click_menu_entry(item, menu, id);
        return true;
    }
    return false;
}

}  // namespace tapfold::test
