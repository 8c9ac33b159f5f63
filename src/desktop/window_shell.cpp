// The window shell on Linux: GTK 3 with a WebKitGTK view for the window, an Ayatana
// AppIndicator for the tray icon and its menu.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include "desktop/shell.hpp"

namespace tapfold::desktop {

namespace {
namespace fs = std::filesystem;

// Gives the page `window.__TAPFOLD_SHELL__.invoke(command, args)`, answered by the shell.
constexpr const char* kBridgeScript = R"js((() => {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tapfold;
  if (!channel) return;
  const invoke = (command, args) => channel.postMessage({ command: String(command), args: args ?? {} });
  Object.defineProperty(window, "__TAPFOLD_SHELL__", { value: Object.freeze({ invoke }) });
})();)js";

// Set for tests: lines on standard input give the tray icon's handler the pointer events the
// indicator never reports ("icon KIND BUTTON STATE"), or run a script in the window's page
// ("page SCRIPT").
constexpr const char* kTrayInputVariable = "TAPFOLD_TRAY_TEST_INPUT";

std::string origin_of(const std::string& url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return url;
    auto path = url.find('/', scheme_end + 3);
    return path == std::string::npos ? url : url.substr(0, path);
}

class WindowShell final : public Shell {
public:
    void on_page_command(PageCommandHandler handler) override { page_ = std::move(handler); }

    Result<void> make_window(const WindowSpec& spec) override {
        if (window_) return fail(Error::internal("the main window exists already"));
        label_ = spec.label;
        origin_ = origin_of(spec.url);
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), spec.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window_), spec.width, spec.height);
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
        g_signal_connect(content, "script-message-with-reply-received::tapfold", G_CALLBACK(on_page_message), this);
        if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, "tapfold", nullptr)) {
            g_object_unref(content);
            gtk_widget_destroy(window_);
            return fail(Error::internal("the page bridge could not be registered"));
        }
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
        g_object_unref(content);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        webkit_web_view_load_uri(view_, spec.url.c_str());
        gtk_widget_show_all(window_);
        return {};
    }

    Result<void> make_tray(TraySpec spec) override {
        tray_ = std::move(spec);
        icon_file_ = TRY(write_tray_icon(tray_.icon_png));
        indicator_ = app_indicator_new("tapfold", icon_file_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (!indicator_) return fail(Error::internal("the tray icon could not be made"));
        // Panels show the title where they show a tooltip.
        app_indicator_set_title(indicator_, tray_.tooltip.c_str());
        GtkWidget* menu = gtk_menu_new();
        GtkWidget* first = nullptr;
        for (const auto& item : tray_.menu) {
            GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
            g_object_set_data_full(G_OBJECT(entry), "tapfold-id", g_strdup(item.id.c_str()), g_free);
            g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* entry, gpointer self) {
                                 auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(entry), "tapfold-id"));
                                 static_cast<WindowShell*>(self)->menu_chosen(id);
                             }),
                             this);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
            gtk_widget_show(entry);
            if (!first) first = entry;
        }
        app_indicator_set_menu(indicator_, GTK_MENU(menu));
        // Panels give an indicator no left click of its own; the nearest is the secondary
        // activation (usually the middle button), which runs the first item, "Show".
        if (first) app_indicator_set_secondary_activate_target(indicator_, first);
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
        if (const char* v = std::getenv(kTrayInputVariable); v && *v == '1') watch_test_input();
        return {};
    }

    bool has_window(std::string_view label) const override { return window_ && label == label_; }

    void show(std::string_view label) override {
        if (has_window(label)) gtk_widget_show(window_);
    }

    void focus(std::string_view label) override {
        if (has_window(label)) gtk_window_present(GTK_WINDOW(window_));
    }

    Result<void> open_in_browser(const std::string& url) override {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
            std::string text = error ? error->message : "no program opens it";
            g_clear_error(&error);
            return fail(Error::io(text));
        }
        return {};
    }

    int run() override {
        {
            std::lock_guard lock(mutex_);
            if (code_) return *code_;
        }
        gtk_main();
        // The window goes before the program drains its server, so its connections end first.
        if (window_) gtk_widget_destroy(window_);
        if (indicator_) app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        if (!icon_file_.empty()) {
            std::error_code ignored;
            fs::remove(icon_file_, ignored);
        }
        std::lock_guard lock(mutex_);
        return code_.value_or(0);
    }

    void quit(int code) override {
        {
            std::lock_guard lock(mutex_);
            if (code_) return;
            code_ = code;
        }
        // Queued for the loop's own thread, whichever thread asks; a loop that has not started
        // yet sees the code in `run` and never starts.
        g_idle_add(+[](gpointer) -> gboolean {
            if (gtk_main_level() > 0) gtk_main_quit();
            return G_SOURCE_REMOVE;
        }, nullptr);
    }

private:
    static gboolean on_page_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer self) {
        auto* shell = static_cast<WindowShell*>(self);
        auto answer = shell->answer(message);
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
        if (!uri || !page_ || std::string_view(uri).substr(0, origin_.size() + 1) != origin_ + "/")
            return fail(Error::forbidden());
        char* text = jsc_value_to_json(message, 0);
        auto parsed = nlohmann::json::parse(text ? text : "", nullptr, false);
        g_free(text);
        if (!parsed.is_object() || !parsed.contains("command") || !parsed["command"].is_string())
            return fail(Error::bad_request("a bridge message names a command"));
        return page_(parsed["command"].get<std::string>(), parsed.value("args", nlohmann::json::object()));
    }

    void menu_chosen(std::string_view id) {
        if (tray_.on_menu) tray_.on_menu(id);
    }

    // The indicator takes its icon from a file: the program's icon, written once per run to
    // the user's private runtime folder.
    static Result<std::string> write_tray_icon(std::string_view png) {
        fs::path dir = fs::path(g_get_user_runtime_dir()) / "tapfold";
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return fail(Error::io("create " + dir.string() + ": " + ec.message()));
        auto path = dir / ("tray-icon-" + std::to_string(::getpid()) + ".png");
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(png.data(), static_cast<std::streamsize>(png.size()));
        out.close();
        if (!out) return fail(Error::io("write " + path.string()));
        return path.string();
    }

    void watch_test_input() {
        GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
        g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP), +[](GIOChannel* channel, GIOCondition, gpointer self) -> gboolean {
            gchar* line = nullptr;
            if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) return G_SOURCE_REMOVE;
            std::string text = line ? g_strstrip(line) : "";
            g_free(line);
            static_cast<WindowShell*>(self)->test_input(text);
            return G_SOURCE_CONTINUE;
        }, this);
        g_io_channel_unref(input);
    }

    void test_input(std::string_view line) {
        using E = TrayIconEvent;
        if (line.starts_with("page ") && view_) {
            std::string script(line.substr(5));
            webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        } else if (line.starts_with("icon ") && tray_.on_icon) {
            gchar** words = g_strsplit(std::string(line.substr(5)).c_str(), " ", 3);
            std::string_view kind = words[0] ? words[0] : "", button = words[0] && words[1] ? words[1] : "",
                             state = words[0] && words[1] && words[2] ? words[2] : "";
            E event;
            event.kind = kind == "click" ? E::Kind::click : kind == "double-click" ? E::Kind::double_click : E::Kind::move;
            event.button = button == "left" ? E::Button::left : button == "right" ? E::Button::right : E::Button::middle;
            event.state = state == "up" ? E::State::up : E::State::down;
            tray_.on_icon(event);
            g_strfreev(words);
        }
    }

    PageCommandHandler page_;
    TraySpec tray_;
    std::string label_;
    std::string origin_;
    std::string icon_file_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    AppIndicator* indicator_ = nullptr;
    std::mutex mutex_;
    std::optional<int> code_;
};

}  // namespace

Result<std::shared_ptr<Shell>> make_window_shell() {
    if (!gtk_init_check(nullptr, nullptr)) return fail(Error::io("no desktop display could be opened"));
    return std::shared_ptr<Shell>(std::make_shared<WindowShell>());
}

}  // namespace tapfold::desktop
