// The window shell on Linux: GTK 3 with a WebKitGTK view for the window; the tray icon is a
// StatusNotifierItem of its own on the session bus, with its menu served by libdbusmenu.
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include <gtk/gtk.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <webkit2/webkit2.h>

#include "desktop/window_module.hpp"

namespace tapfold::desktop {

namespace {

// Gives the page `window.__TAPFOLD_SHELL__.invoke(command, args)`, answered by the shell.
constexpr const char* kBridgeScript = R"js((() => {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tapfold;
  if (!channel) return;
  const invoke = (command, args) => channel.postMessage({ command: String(command), args: args ?? {} });
  Object.defineProperty(window, "__TAPFOLD_SHELL__", { value: Object.freeze({ invoke }) });
})();)js";

// Set for tests: each line on standard input "page SCRIPT" runs the script in the window's page.
constexpr const char* kPageInputVariable = "TAPFOLD_TEST_PAGE_INPUT";

// The tray icon as panels speaking the StatusNotifierItem protocol see it. It is no menu
// (`ItemIsMenu` false), so a left click reaches it as `Activate`; the panel shows the menu at
// `Menu` on a right click.
constexpr const char* kItemPath = "/StatusNotifierItem";
// The item's Menu property and the dbusmenu server both take the path from here; a panel finds the
// menu only while the two agree.
constexpr const char* kMenuPath = "/StatusNotifierItem/Menu";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// GDBus checks calls and property reads against this before the handlers run, so they see only
// names declared here. A property added with a type other than s needs its own branch in
// on_item_property, whose fallback is an empty string; an added method would reach on_item_call as
// a scroll. The interface must stay first in the node, as make_tray exports interfaces[0].
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

std::string origin_of(const std::string& url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return url;
    auto path = url.find('/', scheme_end + 3);
    return path == std::string::npos ? url : url.substr(0, path);
}

// Rows run top to bottom without padding, four bytes a pixel: 16 bytes for a 2 by 2 picture.
struct Pixmap {
    int width = 0;
    int height = 0;
    std::vector<guchar> argb;
};

// GTK belongs to the thread that runs the main loop, so the fields have no lock, except code_,
// which quit may set from another thread. Signal and bus callbacks hold this object as a bare
// pointer, so it has to outlive the window, the exported item and the watch; run takes those down
// once its loop ends.
class WindowShell final : public Shell {
public:
    explicit WindowShell(std::shared_ptr<spdlog::logger> logger) : logger_(std::move(logger)) {}

    // Until a handler is set, answer refuses page messages as forbidden.
    void on_page_command(PageCommandHandler handler) override { page_ = std::move(handler); }

    Result<void> make_window(const WindowSpec& spec) override {
        if (window_) return fail(Error::internal("the main window exists already"));
        label_ = spec.label;
        origin_ = origin_of(spec.url);
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), spec.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window_), spec.width, spec.height);
        // GTK frees the window and the view inside it however it gets closed, so both pointers are
        // cleared here; has_window, answer and run test them before use.
        g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                             auto* shell = static_cast<WindowShell*>(self);
                             shell->window_ = nullptr;
                             shell->view_ = nullptr;
                             // The last window closed ends the run, as closing an application does.
                             shell->quit(0);
                         }),
                         this);

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        // In every page of the window; `answer` refuses any page but the program's own.
        WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        // Connected before the handler is registered, so no message arrives with nobody listening.
        // The name after the colons has to match the one registered below and the one the bridge
        // script looks up.
        g_signal_connect(content, "script-message-with-reply-received::tapfold", G_CALLBACK(on_page_message), this);
        if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, "tapfold", nullptr)) {
            g_object_unref(content);
            gtk_widget_destroy(window_);
            return fail(Error::internal("the page bridge could not be registered"));
        }
        // The content manager can be given only while the view is constructed, hence g_object_new.
        // The view holds its own reference, so ours is dropped next.
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
        g_object_unref(content);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        // Loading starts after the bridge is in place, so the very first page gets the script too.
        webkit_web_view_load_uri(view_, spec.url.c_str());
        gtk_widget_show_all(window_);
        if (const char* v = std::getenv(kPageInputVariable); v && *v == '1') watch_page_input();
        return {};
    }

    // An unreadable picture or an item the bus refuses is an error; a missing session bus is only
    // a warning, and the program goes on without an icon. The item and its menu are exported
    // before the watcher is looked for, so a panel that reads them as soon as it hears of the item
    // finds both.
    Result<void> make_tray(TraySpec spec) override {
        tray_ = std::move(spec);
        icon_ = TRY(icon_pixmap(tray_.icon_png));
        GError* error = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus_) {
            no_tray_icon(std::string("no session bus: ") + (error ? error->message : "unknown"));
            g_clear_error(&error);
            return {};
        }
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, &error);
        static const GDBusInterfaceVTable vtable{on_item_call, on_item_property, nullptr, {}};
        // If the XML can't be parsed, node is null, item_ stays 0 and the check below reports the
        // parser's error.
        if (node) {
            item_ = g_dbus_connection_register_object(bus_, kItemPath, node->interfaces[0], &vtable, this, nullptr,
                                                      &error);
            g_dbus_node_info_unref(node);
        }
        if (!item_) {
            std::string text = error ? error->message : "unknown";
            g_clear_error(&error);
            return fail(Error::internal("the tray icon could not be put on the session bus: " + text));
        }
        menu_ = dbusmenu_server_new(kMenuPath);
        DbusmenuMenuitem* root = dbusmenu_menuitem_new();
        for (const auto& item : tray_.menu) {
            DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
            dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, item.text.c_str());
            // The entry owns this copy of the id and frees it with itself, so the activation
            // handler can read it at any later time.
            g_object_set_data_full(G_OBJECT(entry), "tapfold-id", g_strdup(item.id.c_str()), g_free);
            g_signal_connect(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                             G_CALLBACK(+[](DbusmenuMenuitem* entry, guint, gpointer self) {
                                 auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(entry), "tapfold-id"));
                                 static_cast<WindowShell*>(self)->menu_chosen(id);
                             }),
                             this);
            dbusmenu_menuitem_child_append(root, entry);
            g_object_unref(entry);
        }
        dbusmenu_server_set_root(menu_, root);
        g_object_unref(root);
        // The panel's watcher may come and go (a panel restarting, or starting after the program
        // at login): the icon registers with it each time it appears.
        registering_ = g_cancellable_new();
        // One of the two callbacks comes soon after the watch starts even if nothing changes, so a
        // session without a watcher still gets its warning.
        watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                                on_watcher_vanished, this, nullptr);
        return {};
    }

    // False once the window is destroyed, whatever the label. show and focus go through this, so a
    // wrong or late label does nothing.
    bool has_window(std::string_view label) const override { return window_ && label == label_; }

    void show(std::string_view label) override {
        if (has_window(label)) gtk_widget_show(window_);
    }

    void focus(std::string_view label) override {
        if (has_window(label)) gtk_window_present(GTK_WINDOW(window_));
    }

    Result<void> open_in_browser(const std::string& url) override {
        GError* error = nullptr;
        // Success means that a program was launched, not that the page was shown.
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
            std::string text = error ? error->message : "no program opens it";
            g_clear_error(&error);
            return fail(Error::io(text));
        }
        return {};
    }

    // Blocks until the notice is answered or quit is called, by running a main loop of its own;
    // run need not have started.
    void tell(const std::string& title, const std::string& text) override {
        {
            std::lock_guard lock(mutex_);
            // Once a code is recorded, quit's single wake-up may be spent already, and nothing but
            // the user would close a dialog opened now. The lock ends with this block because
            // quit, called from inside the loop below, takes the same mutex.
            if (code_) return;
        }
        // The text goes in through %s, so a percent sign in it isn't read as a format.
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                                   text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        // Its own turn of the main loop, so a stop signal's `quit` closes it as it would the window.
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint, gpointer) {
                             if (gtk_main_level() > 0) gtk_main_quit();
                         }),
                         nullptr);
        gtk_widget_show_all(dialog);
        gtk_main();
        // The events this leaves are handled here, as no loop may be running after the return;
        // otherwise the closed dialog could stay on the screen.
        gtk_widget_destroy(dialog);
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    }

    int run() override {
        {
            std::lock_guard lock(mutex_);
            if (code_) return *code_;
        }
        // Comes back when the callback queued by quit runs.
        gtk_main();
        // The window goes before the program drains its server, so its connections end first.
        if (window_) gtk_widget_destroy(window_);
        // What is still pending after this is worked off by hand, since the main loop that would
        // do it has ended.
        remove_tray();
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        std::lock_guard lock(mutex_);
        return code_.value_or(0);
    }

    void quit(int code) override {
        {
            std::lock_guard lock(mutex_);
            // The first code wins. After quit(3), run destroys the window, whose handler calls
            // quit(0); that call ends here and run still returns 3.
            if (code_) return;
            code_ = code;
        }
        // Queued for the loop's own thread, whichever thread asks; a loop that has not started
        // yet sees the code in `run` and never starts.
        g_idle_add(+[](gpointer) -> gboolean {
            // This may run while run or tell works off pending events with no main loop active,
            // and then there is nothing for gtk_main_quit to end.
            if (gtk_main_level() > 0) gtk_main_quit();
            return G_SOURCE_REMOVE;
        }, nullptr);
    }

private:
    // Each message gets one reply before this returns: the handler's JSON as a value, or the
    // error's text, which rejects the page's promise. TRUE tells WebKit that the reply is dealt
    // with.
    static gboolean on_page_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer self) {
        auto* shell = static_cast<WindowShell*>(self);
        auto answer = shell->answer(message);
        // Borrowed from the message, so it isn't released; the value made in it is ours and is.
        JSCContext* context = jsc_value_get_context(message);
        if (answer) {
            std::string json = answer->dump();
            JSCValue* value = jsc_value_new_from_json(context, json.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
        } else {
            webkit_script_message_reply_return_error_message(reply, answer.error().display().c_str());
        }
        return TRUE;
    }

    Result<nlohmann::json> answer(JSCValue* message) {
        // Only the program's own page, in this window, may use the bridge.
        const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
        // The slash after the origin matters: without it an origin ending in port 80 would also
        // match port 8080. The address is asked for at each message, as the view may have gone
        // elsewhere since the window was made.
        if (!uri || !page_ || std::string_view(uri).substr(0, origin_.size() + 1) != origin_ + "/")
            return fail(Error::forbidden());
        char* text = jsc_value_to_json(message, 0);
        // With exceptions off, bad or empty text parses to a discarded value, which the object
        // test below turns into a bad request.
        auto parsed = nlohmann::json::parse(text ? text : "", nullptr, false);
        g_free(text);
        if (!parsed.is_object() || !parsed.contains("command") || !parsed["command"].is_string())
            return fail(Error::bad_request("a bridge message names a command"));
        return page_(parsed["command"].get<std::string>(), parsed.value("args", nlohmann::json::object()));
    }

    // The id points into the menu entry's own data, so a handler that keeps it has to copy it.
    void menu_chosen(std::string_view id) {
        if (tray_.on_menu) tray_.on_menu(id);
    }

    static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
        using E = TrayIconEvent;
        std::string_view name(method);
        // Only the four methods of kItemXml get this far, so what is left at the end is Scroll.
        // The coordinates and the scroll delta are dropped.
        E event = name == "Activate"            ? E::activate
                  : name == "SecondaryActivate" ? E::secondary_activate
                  : name == "ContextMenu"       ? E::context_menu
                                                : E::scroll;
        // Answered before the handler runs, so a slow handler doesn't keep the panel waiting. No
        // method returns a value, hence the null.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        auto* shell = static_cast<WindowShell*>(self);
        if (shell->tray_.on_icon) shell->tray_.on_icon(event);
    }

    static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                      GError**, gpointer self) {
        auto* shell = static_cast<WindowShell*>(self);
        std::string_view name(property);
        const char* tooltip = shell->tray_.tooltip.c_str();
        if (name == "Category") return g_variant_new_string("ApplicationStatus");
        if (name == "Id") return g_variant_new_string("tapfold");
        if (name == "Title") return g_variant_new_string(tooltip);
        if (name == "Status") return g_variant_new_string("Active");
        if (name == "WindowId") return g_variant_new_int32(0);
        if (name == "IconPixmap") return shell->icon_variant();
        if (name == "ToolTip") {
            // Icon name, pictures, heading, body: the tooltip goes in as the heading. The empty
            // array needs its element type given, having no child to take it from.
            return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                                 tooltip, "");
        }
        if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (name == "Menu") return g_variant_new_object_path(kMenuPath);
        return g_variant_new_string("");  // the icon names: the icon is the pixmap
    }

    static void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer self) {
        auto* shell = static_cast<WindowShell*>(self);
        // Sent to the unique name of the owner that has just appeared, so it can't reach a
        // successor. The argument is our own unique name, under which the watcher looks for the
        // item at its standard path, kItemPath.
        g_dbus_connection_call(bus, owner, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", g_dbus_connection_get_unique_name(bus)), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, shell->registering_, on_registered, self);
    }

    // The shell may be touched only if the call wasn't cancelled, so that test has to stay ahead
    // of the cast.
    static void on_registered(GObject* bus, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        if (answer) g_variant_unref(answer);
        // A cancelled call belongs to a shell that is taking its tray down.
        if (error && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            static_cast<WindowShell*>(self)->no_tray_icon(std::string("the panel refused it: ") + error->message);
        g_clear_error(&error);
    }

    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
        static_cast<WindowShell*>(self)->no_tray_icon(
            "the session bus has no StatusNotifierWatcher (panels that show tray icons run one); "
            "closing the window ends the program");
    }

    // Said once per run: a panel without tray icons stays so.
    void no_tray_icon(const std::string& why) {
        // Only the warning is limited: the watch goes on, and a watcher that turns up later still
        // gets the item registered.
        if (said_no_tray_) return;
        said_no_tray_ = true;
        logger_->warn("no tray icon: {}", why);
    }

    // The program may still drain its server for a while: panels hide a passive icon at once.
    void remove_tray() {
        // The signal has to go out while the item is still exported, and bus_ is released last
        // because unexporting needs it. Each handle is cleared as it goes, so a second call, or
        // one without a tray, finds nothing to do.
        if (item_) {
            g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, "NewStatus",
                                          g_variant_new("(s)", "Passive"), nullptr);
        }
        if (registering_) {
            g_cancellable_cancel(registering_);
            g_clear_object(&registering_);
        }
        if (watch_) g_bus_unwatch_name(watch_);
        watch_ = 0;
        if (item_) g_dbus_connection_unregister_object(bus_, item_);
        item_ = 0;
        g_clear_object(&menu_);
        g_clear_object(&bus_);
    }

    // Panels take the picture as ARGB32 pixels, most significant byte first.
    static Result<Pixmap> icon_pixmap(std::string_view png) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        GError* error = nullptr;
        // Closing tells the loader that the data is complete, so a cut-off file may fail only
        // there.
        bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &error) &&
                    gdk_pixbuf_loader_close(loader, &error);
        // Belongs to the loader, which is therefore released only after the pixels have been
        // copied.
        GdkPixbuf* pixbuf = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        if (!pixbuf) {
            std::string text = error ? error->message : "no picture in it";
            g_clear_error(&error);
            g_object_unref(loader);
            return fail(Error::io("the tray icon's picture can't be read: " + text));
        }
        int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
        int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
        bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
        const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
        Pixmap out{width, height, {}};
        out.argb.reserve(std::size_t(width) * height * 4);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Rows may be padded, so the step is stride, not width * channels: with 3 channels
                // and a stride of 12, pixel (1, 1) starts at 12 + 3 = 15.
                const guchar* p = pixels + y * stride + x * channels;
                // GdkPixbuf keeps alpha last, if it has any; here it goes first. Red without
                // alpha, 255 0 0, becomes 255 255 0 0.
                out.argb.insert(out.argb.end(), {guchar(alpha ? p[3] : 255), p[0], p[1], p[2]});
            }
        }
        g_object_unref(loader);
        return out;
    }

    GVariant* icon_variant() const {
        // Copies the bytes, so the variant doesn't depend on icon_ afterwards.
        GVariant* pixels = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon_.argb.data(), icon_.argb.size(), 1);
        GVariant* entry = g_variant_new("(ii@ay)", icon_.width, icon_.height, pixels);
        return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &entry, 1);
    }

    void watch_page_input() {
        GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
        // HUP is watched too, so the end of input wakes this; the read then gives no line and the
        // watch removes itself.
        g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP), +[](GIOChannel* channel, GIOCondition, gpointer self) -> gboolean {
            gchar* line = nullptr;
            if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) return G_SOURCE_REMOVE;
            std::string text = line ? g_strstrip(line) : "";
            g_free(line);
            auto* shell = static_cast<WindowShell*>(self);
            // The script begins after the five characters of the prefix: "page alert(1)" runs
            // alert(1). Other lines, and those that come after the window has closed, are dropped
            // and reading goes on.
            if (text.starts_with("page ") && shell->view_)
                webkit_web_view_evaluate_javascript(shell->view_, text.c_str() + 5, -1, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr);
            return G_SOURCE_CONTINUE;
        }, this);
        g_io_channel_unref(input);
    }

    std::shared_ptr<spdlog::logger> logger_;
    PageCommandHandler page_;
    TraySpec tray_;
    std::string label_;
    std::string origin_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    // The tray icon on the session bus: its picture, the exported item and menu, the watch on
    // the panel's watcher and the registration in flight.
    Pixmap icon_;
    GDBusConnection* bus_ = nullptr;
    guint item_ = 0;
    DbusmenuServer* menu_ = nullptr;
    guint watch_ = 0;
    // Shared by the registration calls; cancelling it ends those still waiting when the tray goes.
    GCancellable* registering_ = nullptr;
    bool said_no_tray_ = false;
    std::mutex mutex_;
    // Empty until the first quit, then fixed; read and written only under mutex_.
    std::optional<int> code_;
};

}  // namespace

}  // namespace tapfold::desktop

// C linkage keeps the symbol's name plain, so it can be looked up by the text of
// kWindowModuleEntry.
extern "C" tapfold::Result<std::shared_ptr<tapfold::desktop::Shell>> tapfold_make_window_shell(
    std::shared_ptr<spdlog::logger> logger) {
    using namespace tapfold;
    // Reports a missing display, where gtk_init would end the program. It comes before the shell
    // is made, as the shell's GTK calls need it.
    if (!gtk_init_check(nullptr, nullptr)) return fail(Error::io("no desktop display could be opened"));
    return std::shared_ptr<desktop::Shell>(std::make_shared<desktop::WindowShell>(std::move(logger)));
}
// The loader calls the entry through this type: the two must never drift apart.
static_assert(std::is_same_v<decltype(&tapfold_make_window_shell), tapfold::desktop::WindowModuleEntry>);
