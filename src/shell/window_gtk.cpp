// The main window on GTK 3 and WebKitGTK 4.1. Everything here runs on the main thread; the calls
// that other threads make are carried there with g_main_context_invoke.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logging/log.h"
#include "shell/window.h"

namespace lumavant::shell {

namespace {

constexpr std::string_view kLogTarget = "lumavant_studio_lib::shell::window";
constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kMinWidth = 960;
constexpr int kMinHeight = 600;

// Runs `job` on the main thread (at once when called there).
void on_main_thread(std::function<void()> job) {
    // The job moves to the heap because it may run after this call has returned; the destroy
    // notify frees it once GLib is done with the source.
    auto* heap = new std::function<void()>(std::move(job));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Removing the source makes the job run once; otherwise the loop would call it again
            // and again.
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The program's icon at `size` pixels: a dark rounded tile with a three-by-three grid of LEDs in
// a colour sweep.
GdkPixbuf* make_icon(int size) {
    // RGBA, all zero: pixels outside the tile are skipped below and so stay fully transparent.
    std::vector<guint8> pixels(static_cast<std::size_t>(size * size * 4), 0);
    const double radius = size * 0.22;
    auto inside_tile = [&](double x, double y) {
        // Clamping gives the nearest point of the inner rectangle, and the distance to it rounds
        // the corners. At size 64 the radius is 14.08: pixel centre (0.5, 0.5) lies 19.2 from
        // (14.08, 14.08) and is outside, while (32, 0.5) lies 13.58 from (32, 14.08) and is
        // inside.
        double cx = std::clamp(x, radius, size - radius);
        double cy = std::clamp(y, radius, size - radius);
        return std::hypot(x - cx, y - cy) <= radius;
    };
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            guint8* p = &pixels[static_cast<std::size_t>((y * size + x) * 4)];
            double px = x + 0.5, py = y + 0.5;
            if (!inside_tile(px, py)) continue;
            p[0] = 0x15, p[1] = 0x17, p[2] = 0x1c, p[3] = 0xff;
            for (int row = 0; row < 3; ++row) {
                for (int column = 0; column < 3; ++column) {
                    // The LED centres lie at one, two and three quarters of the side: 16, 32 and
                    // 48 at size 64. With a radius of 5.76 there, neighbours do not touch.
                    double cx = size * (0.25 + 0.25 * column), cy = size * (0.25 + 0.25 * row);
                    if (std::hypot(px - cx, py - cy) > size * 0.09) continue;
                    // The nine LEDs divide the colour circle of six sectors evenly; the middle
                    // one, index 4, gets 4 / 9 * 6 = 2.67.
                    double hue = (row * 3 + column) / 9.0 * 6.0;
                    auto channel = [&](double shift) {
                        // HSV to RGB at full saturation and value. For hue 0, shift 5 gives k = 5
                        // and v = 1, while shifts 3 and 1 both give v = 0: pure red.
                        double k = std::fmod(hue + shift, 6.0);
                        double v = 1.0 - std::clamp(std::min(k, 4.0 - k), 0.0, 1.0);
                        return static_cast<guint8>(std::lround(v * 255.0));
                    };
                    p[0] = channel(5.0), p[1] = channel(3.0), p[2] = channel(1.0);
                }
            }
        }
    }
    // g_bytes_new copies the pixels and the pixbuf takes its own reference to the copy, so both
    // the vector and this reference may go. The caller owns the returned icon.
    GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
    g_bytes_unref(bytes);
    return icon;
}

// Drops separators at the start and the end and doubled ones (left behind by items this system
// does not have).
std::vector<const app::MenuItem*> visible_items(const app::Submenu& submenu) {
    // The pointers refer into submenu.items, so the result must not outlive the submenu.
    std::vector<const app::MenuItem*> items;
    for (const app::MenuItem& item : submenu.items) {
        // Items for macOS go before the separator test, so separators on both sides of one become
        // neighbours and merge: separator, A, separator, macOS item, separator, B, separator ends
        // as A, separator, B.
        if (item.kind == app::MenuItem::Kind::Standard && app::is_macos_only(item.standard)) continue;
        bool separator = item.kind == app::MenuItem::Kind::Separator;
        if (separator && (items.empty() || items.back()->kind == app::MenuItem::Kind::Separator)) continue;
        items.push_back(&item);
    }
    while (!items.empty() && items.back()->kind == app::MenuItem::Kind::Separator) items.pop_back();
    return items;
}

// How a standard menu item looks on GTK. An underscore in the label marks the letter that follows
// it as the mnemonic.
struct StandardLabel {
    app::StandardItem item;
    const char* label;
    const char* accelerator;  // null: none (the web view keeps the editing keys)
};

// make_item searches this table; a standard item that passes visible_items but has no row here
// makes install_menu fail.
constexpr StandardLabel kStandardLabels[] = {
    {app::StandardItem::Quit, "_Quit", "<Control>q"},
    {app::StandardItem::CloseWindow, "_Close Window", "<Control>w"},
    {app::StandardItem::Undo, "_Undo", nullptr},
    {app::StandardItem::Redo, "_Redo", nullptr},
    {app::StandardItem::Cut, "Cu_t", nullptr},
    {app::StandardItem::Copy, "_Copy", nullptr},
    {app::StandardItem::Paste, "_Paste", nullptr},
    {app::StandardItem::SelectAll, "Select _All", nullptr},
    {app::StandardItem::Minimize, "Mi_nimize", nullptr},
    {app::StandardItem::Maximize, "_Maximize", nullptr},
    {app::StandardItem::ToggleFullScreen, "Toggle _Full Screen", "F11"},
};

// Owns the window's state and connects GTK's signals to it. The widgets belong to the GTK tree
// under window_, and on_destroyed clears window_ and view_ when that tree goes; a null window_ is
// how every later call knows that the window is gone. Calls from other threads become jobs that
// capture `this`, so the object must outlive the jobs still queued. The menu and the signal
// handlers run in the main loop and share the fields without a lock.
class GtkMainWindow final : public MainWindow {
public:
    explicit GtkMainWindow(WindowOptions options) : options_(std::move(options)) { build(); }

    // The bar is built apart from the window and packed into it only when every item has been
    // made, so a failure leaves no half-built bar on screen.
    util::Status install_menu(const app::MenuModel& model, std::function<void(std::string_view)> on_item) override {
        on_item_ = std::move(on_item);
        GtkWidget* bar = gtk_menu_bar_new();
        for (const app::Submenu& submenu : model.submenus) {
            GtkWidget* top = gtk_menu_item_new_with_label(submenu.title.c_str());
            GtkWidget* menu = gtk_menu_new();
            gtk_menu_set_accel_group(GTK_MENU(menu), accelerators_);
            for (const app::MenuItem* item : visible_items(submenu)) {
                auto made = make_item(*item);
                if (!made) {
                    // At this point the menu is not yet attached to its title, nor the title to
                    // the bar, so each is destroyed on its own. Submenus finished earlier go with
                    // the bar.
                    gtk_widget_destroy(menu);
                    gtk_widget_destroy(top);
                    gtk_widget_destroy(bar);
                    return util::err(made.error());
                }
                gtk_menu_shell_append(GTK_MENU_SHELL(menu), *made);
            }
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
            gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
        }
        gtk_box_pack_start(GTK_BOX(column_), bar, FALSE, FALSE, 0);
        // The new bar moves to the front of the column, above the web view that build() packed
        // there.
        gtk_box_reorder_child(GTK_BOX(column_), bar, 0);
        // build() has already shown the window, and widgets added later stay hidden until they are
        // shown themselves.
        gtk_widget_show_all(bar);
        return {};
    }

    void load(const std::string& url, const std::string& token) override {
        // The origin is "scheme://host:port" of the bridge's URL.
        std::size_t slash = url.find('/', url.find("//") + 2);
        origin_ = url.substr(0, slash);
        // WebKit's allow-list patterns ignore the port, so the script itself checks the origin.
        std::string script = ipc_user_script(origin_, token);
        WebKitUserScript* user_script =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        // The script is added before the load so that the first page already gets it.
        webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_), user_script);
        webkit_user_script_unref(user_script);
        webkit_web_view_load_uri(view_, url.c_str());
    }

    void run() override {
        // Once the window is destroyed, its gtk_main_quit has already been spent, and a loop
        // started now would have nothing to end it.
        if (window_) gtk_main();
    }

    void set_title(std::string title) override {
        on_main_thread([this, title = std::move(title)] {
            // The window is tested when the job runs, not when it is posted: it may have been
            // destroyed in between.
            if (window_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
        });
    }

    void destroy() override {
        on_main_thread([this] { destroy_now(); });
    }

    void present() override {
        on_main_thread([this] {
            if (window_) gtk_window_present(GTK_WINDOW(window_));
        });
    }

    void file_dialog(bool save, FileDialogRequest request, commands::Responder respond) override {
        on_main_thread([this, save, request = std::move(request), respond = std::move(respond)] {
            // begin_dialog has already answered when it returns false, so the job must not respond
            // again.
            if (!begin_dialog(respond)) return;
            // The dialog runs a nested main loop, so other posted jobs, a second dialog request
            // among them, can run before this line returns. dialog_open_ is what turns that
            // request away.
            respond(commands::Reply::success(run_file_dialog(save, request)));
            dialog_open_ = false;
        });
    }

    void confirm_dialog(ConfirmRequest request, commands::Responder respond) override {
        on_main_thread([this, request = std::move(request), respond = std::move(respond)] {
            if (!begin_dialog(respond)) return;
            // Like the file dialog, this blocks in a nested loop, so the flag stays set until the
            // answer has been given.
            bool confirmed = ask(request.message, request.title, request.kind);
            respond(commands::Reply::success(json::Value(confirmed)));
            dialog_open_ = false;
        });
    }

private:
    // Makes the window with an empty column and the web view in it, then shows it. The menu bar
    // and the page come later, through install_menu and load.
    void build() {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), "Lumavant Studio");
        gtk_window_set_default_size(GTK_WINDOW(window_), kWidth, kHeight);
        GdkGeometry hints{};
        hints.min_width = kMinWidth;
        hints.min_height = kMinHeight;
        // With no widget given, the minimum applies to the whole window.
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
        GList* icons = nullptr;
        // Several sizes let the desktop choose the one nearest to what it draws instead of scaling
        // a single picture.
        for (int size : {16, 32, 64, 128}) icons = g_list_append(icons, make_icon(size));
        gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
        // The window has taken its own references, so the list and ours are released together.
        g_list_free_full(icons, g_object_unref);

        // One group serves the whole window: every menu accelerator is registered in it and works
        // while its menu is closed.
        accelerators_ = gtk_accel_group_new();
        gtk_window_add_accel_group(GTK_WINDOW(window_), accelerators_);
        column_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_container_add(GTK_CONTAINER(window_), column_);

        std::string data = options_.webview_data_dir.string();
        std::string cache = (options_.webview_data_dir / "cache").string();
        // Both directories are set explicitly so that site data and cache go under
        // webview_data_dir and not into the user's default WebKit directories.
        WebKitWebsiteDataManager* site_data = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(site_data);
        g_object_unref(site_data);
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        // The context and the content manager can be set only while the view is constructed, hence
        // g_object_new with both. The view holds its own references, so ours are dropped right
        // after.
        view_ = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
        g_object_unref(content);
        g_object_unref(context);
        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
        webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
        webkit_settings_set_zoom_text_only(settings, FALSE);
        webkit_web_view_set_zoom_level(view_, 1.0);
        // Handlers that read or change the window's state get `this` as their data; the others
        // need none and get null.
        g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), nullptr);
        g_signal_connect(view_, "create", G_CALLBACK(on_create), nullptr);
        g_signal_connect(view_, "scroll-event", G_CALLBACK(on_scroll), nullptr);
        g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), nullptr);
        g_signal_connect(view_, "button-press-event", G_CALLBACK(on_pointer_pressed), this);
        g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_pointer_moved), this);
        g_signal_connect(view_, "query-tooltip", G_CALLBACK(on_query_tooltip), this);
        // Packed at the end with expand and fill, the view takes all the height that the menu bar
        // leaves.
        gtk_box_pack_end(GTK_BOX(column_), GTK_WIDGET(view_), TRUE, TRUE, 0);

        g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
        g_signal_connect(window_, "destroy", G_CALLBACK(on_destroyed), this);
        gtk_widget_show_all(window_);
        // Keys go to the page from the start, without a click into it first.
        gtk_widget_grab_focus(GTK_WIDGET(view_));
    }

    // Makes one menu widget, not yet attached to anything; install_menu appends it. An error
    // leaves no widget behind.
    util::Result<GtkWidget*> make_item(const app::MenuItem& item) {
        using Kind = app::MenuItem::Kind;
        if (item.kind == Kind::Separator) return gtk_separator_menu_item_new();
        if (item.kind == Kind::Own) {
            GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
            if (item.accelerator) {
                std::optional<std::string> gtk = app::gtk_accelerator(*item.accelerator);
                guint key = 0;
                GdkModifierType modifiers{};
                if (gtk) gtk_accelerator_parse(gtk->c_str(), &key, &modifiers);
                // key stays 0 both when the accelerator has no GTK form and when GTK cannot parse
                // that form, so one test covers the two failures.
                if (key == 0) {
                    gtk_widget_destroy(widget);
                    return util::err("invalid accelerator \"" + *item.accelerator + "\"");
                }
                gtk_widget_add_accelerator(widget, "activate", accelerators_, key, modifiers, GTK_ACCEL_VISIBLE);
            }
            // The widget gets its own copy of the id, freed along with it, so the menu does not
            // depend on the model staying alive.
            g_object_set_data_full(G_OBJECT(widget), "lumavant-id", g_strdup(item.id.c_str()), g_free);
            g_signal_connect(widget, "activate", G_CALLBACK(on_own_item), this);
            return widget;
        }
        const StandardLabel* standard = nullptr;
        for (const StandardLabel& entry : kStandardLabels)
            if (entry.item == item.standard) standard = &entry;
        if (!standard) return util::err("no such standard menu item");
        GtkWidget* widget = gtk_menu_item_new_with_mnemonic(standard->label);
        if (standard->accelerator) {
            guint key = 0;
            GdkModifierType modifiers{};
            gtk_accelerator_parse(standard->accelerator, &key, &modifiers);
            gtk_widget_add_accelerator(widget, "activate", accelerators_, key, modifiers, GTK_ACCEL_VISIBLE);
        }
        // Missing object data reads as null, that is 0, so the value is stored plus one: an item
        // with enum value 0 is stored as 1 and remains distinguishable from "not set".
        // on_standard_item subtracts the one again.
        g_object_set_data(G_OBJECT(widget), "lumavant-standard", GINT_TO_POINTER(static_cast<int>(item.standard) + 1));
        g_signal_connect(widget, "activate", G_CALLBACK(on_standard_item), this);
        return widget;
    }

    // Window actions finish inside the switch. Only the editing items leave it by break, each
    // having set `editing`, so the command passed to the web view at the end is never null.
    void run_standard(app::StandardItem item) {
        using S = app::StandardItem;
        const char* editing = nullptr;
        switch (item) {
            case S::Quit:
            case S::CloseWindow: request_close(); return;
            case S::Undo: editing = WEBKIT_EDITING_COMMAND_UNDO; break;
            case S::Redo: editing = WEBKIT_EDITING_COMMAND_REDO; break;
            case S::Cut: editing = WEBKIT_EDITING_COMMAND_CUT; break;
            case S::Copy: editing = WEBKIT_EDITING_COMMAND_COPY; break;
            case S::Paste: editing = WEBKIT_EDITING_COMMAND_PASTE; break;
            case S::SelectAll: editing = WEBKIT_EDITING_COMMAND_SELECT_ALL; break;
            case S::Minimize: gtk_window_iconify(GTK_WINDOW(window_)); return;
            case S::Maximize:
                if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
                    gtk_window_unmaximize(GTK_WINDOW(window_));
                } else {
                    gtk_window_maximize(GTK_WINDOW(window_));
                }
                return;
            case S::ToggleFullScreen: {
                // GTK 3 has no direct query for full screen, so the state is read from the native
                // window. Before that window exists, the item counts as not full screen and
                // switches it on.
                GdkWindow* native = gtk_widget_get_window(window_);
                bool full = native && (gdk_window_get_state(native) & GDK_WINDOW_STATE_FULLSCREEN);
                if (full) {
                    gtk_window_unfullscreen(GTK_WINDOW(window_));
                } else {
                    gtk_window_fullscreen(GTK_WINDOW(window_));
                }
                return;
            }
            default: return;
        }
        webkit_web_view_execute_editing_command(view_, editing);
    }

    // Title bar, Close Window and Quit alike: whoever listens decides; nobody listening closes.
    void request_close() {
        // True means that a listener was told and will call destroy() itself. With no callback, or
        // with false from it, nobody would, so the window goes at once.
        if (options_.on_close_request && options_.on_close_request()) return;
        destroy_now();
    }

    void destroy_now() {
        if (!window_) return;
        // gtk_widget_destroy emits "destroy" before it returns, and on_destroyed then sets window_
        // to null; a second call finds null and does nothing.
        GtkWidget* window = window_;
        gtk_widget_destroy(window);
    }

    // Admits one dialog at a time. On false the request has been answered with a failure; on true
    // the caller owes the answer and must clear dialog_open_ afterwards.
    bool begin_dialog(const commands::Responder& respond) {
        if (!window_) {
            respond(commands::Reply::failure("the window is gone"));
            return false;
        }
        if (dialog_open_) {
            respond(commands::Reply::failure("another dialog is open"));
            return false;
        }
        dialog_open_ = true;
        return true;
    }

    // Answers null when the user cancels, an array when `multiple` was asked for, even with a
    // single path in it, and otherwise one path. Saving gives one path whatever `multiple` says.
    json::Value run_file_dialog(bool save, const FileDialogRequest& request) {
        // Saving takes precedence: `directory` matters only for an open dialog.
        GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                           : (request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                : GTK_FILE_CHOOSER_ACTION_OPEN);
        std::string title = request.title.value_or(save ? "Save" : "Open");
        GtkFileChooserNative* native =
            gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(window_), action, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
        gtk_file_chooser_set_select_multiple(chooser, !save && request.multiple);
        // This question covers the name as the user gave it; a name changed afterwards by the
        // filter's extension is asked about further down.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, save);
        for (const FileFilter& filter : request.filters) {
            GtkFileFilter* gtk_filter = gtk_file_filter_new();
            gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
            for (const std::string& extension : filter.extensions) {
                // File patterns are case-sensitive, so each letter becomes a pair: "mp3" gives
                // "*.[mM][pP]3", which matches "A.MP3" too. The extension "*" becomes the bare
                // pattern "*", so that names without a dot match as well.
                std::string pattern = "*.";
                for (char c : extension) {
                    if (std::isalpha(static_cast<unsigned char>(c))) {
                        pattern += '[';
                        pattern += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                        pattern += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                        pattern += ']';
                    } else {
                        pattern += c;
                    }
                }
                gtk_file_filter_add_pattern(gtk_filter, extension == "*" ? "*" : pattern.c_str());
            }
            // The chooser takes over the new filter's reference, so there is nothing to release
            // here.
            gtk_file_chooser_add_filter(chooser, gtk_filter);
        }
        const char* home = g_get_home_dir();
        // Folder, name and file are each optional, and only those that dialog_start returns are
        // set; without a home directory it gets an empty text.
        DialogStart start = dialog_start(request, save, home ? home : "");
        if (start.folder) gtk_file_chooser_set_current_folder(chooser, start.folder->c_str());
        if (start.name) gtk_file_chooser_set_current_name(chooser, start.name->c_str());
        if (start.file) gtk_file_chooser_set_filename(chooser, start.file->c_str());
        json::Value answer;
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_filenames(chooser);
            std::vector<std::string> paths;
            // The paths are copied into strings first, because the list and its names belong to
            // this function and are freed on the next line.
            for (GSList* at = files; at; at = at->next) paths.emplace_back(static_cast<char*>(at->data));
            g_slist_free_full(files, g_free);
            if (save && !paths.empty()) {
                std::string chosen = path_with_filter_extension(paths.front(), request.filters);
                std::error_code error;
                // The order matters: a name that the extension left alone was already confirmed by
                // the chooser, a name not yet taken needs no question, and only then is the user
                // asked. Saying no leaves the answer null, just like a cancel. The error_code form
                // of exists() does not throw out of a GTK callback.
                bool replace = chosen == paths.front() || !std::filesystem::exists(chosen, error) ||
                               ask("A file named \"" + std::filesystem::path(chosen).filename().string() +
                                       "\" already exists. Do you want to replace it?",
                                   title, "warning");
                if (replace) answer = json::Value(chosen);
            } else if (!paths.empty()) {
                if (request.multiple) {
                    answer = json::Value::array();
                    for (const std::string& path : paths) answer.push_back(json::Value(path));
                } else {
                    answer = json::Value(paths.front());
                }
            }
        }
        g_object_unref(native);
        return answer;
    }

    // Shows a modal OK/Cancel question and blocks until it is answered. Only OK counts as yes;
    // Cancel, Escape and closing the dialog all give false. A kind other than "warning" or "error"
    // gets the plain information style.
    bool ask(const std::string& message, const std::optional<std::string>& title, const std::string& kind) {
        GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                              : kind == "error" ? GTK_MESSAGE_ERROR
                                                : GTK_MESSAGE_INFO;
        // The message is passed as an argument to "%s", so a percent sign in a file name is shown
        // and not read as a format.
        GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK_CANCEL,
                                                   "%s", message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title.value_or("Lumavant Studio").c_str());
        bool confirmed = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
        gtk_widget_destroy(dialog);
        return confirmed;
    }

    // The signal handlers.

    static void on_own_item(GtkMenuItem* item, gpointer self) {
        auto* window = static_cast<GtkMainWindow*>(self);
        // The text belongs to the menu item; the handler gets a view of it and has to copy the id
        // to keep it after the call.
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "lumavant-id"));
        if (id && window->on_item_) window->on_item_(id);
    }

    static void on_standard_item(GtkMenuItem* item, gpointer self) {
        int which = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "lumavant-standard"));
        // 0 means that the item carries no number; any other value is the enum value plus one.
        if (which > 0) static_cast<GtkMainWindow*>(self)->run_standard(static_cast<app::StandardItem>(which - 1));
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
        static_cast<GtkMainWindow*>(self)->request_close();
        // TRUE stops GTK's default handler, which would destroy the window even though the
        // listener has yet to decide.
        return TRUE;  // the window stays until destroy()
    }

    static void on_destroyed(GtkWidget*, gpointer self) {
        auto* window = static_cast<GtkMainWindow*>(self);
        // Cleared before the loop ends, so that jobs still queued find no window and leave the
        // dead widgets alone.
        window->window_ = nullptr;
        window->view_ = nullptr;
        LV_LOG_INFO(kLogTarget, "main window destroyed");
        // Ends gtk_main, and with it run().
        gtk_main_quit();
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
        auto* window = static_cast<GtkMainWindow*>(self);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // Links and scripts that ask for a window of their own are turned down; the program
            // has this one view.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // Other decisions, such as those about a response, are left to WebKit's default by
        // returning FALSE.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // Only pages of the bridge's origin and the blank page may load. Before load() has set
        // origin_ it is empty.
        if (uri && (navigation_allowed(uri, window->origin_) || std::string_view(uri) == "about:blank")) {
            webkit_policy_decision_use(decision);
        } else {
            LV_LOG_WARN(kLogTarget, "navigation away from the user interface refused");
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }

    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
        // The request is answered here, and TRUE tells WebKit not to handle it any further.
        webkit_permission_request_deny(request);
        return TRUE;
    }

    // Returning no view makes WebKit drop a page's request to open a new one.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    // Ctrl+wheel would zoom the page.
    static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
        // TRUE ends the event before the web view sees it; a wheel turn without Ctrl passes on and
        // scrolls.
        return (event->state & GDK_CONTROL_MASK) ? TRUE : FALSE;
    }

    // The page names a tooltip only once it has handled the pointer's move, which may be after the
    // toolkit saw the click that followed the move: shown then, the tooltip of what was clicked
    // would stay over whatever the click opened (a dialog) until the pointer moves again. So the
    // page shows no tooltip between a press and the next move, as the toolkit does itself for a
    // tooltip that was up at the press.
    static gboolean on_pointer_pressed(GtkWidget*, GdkEventButton*, gpointer self) {
        static_cast<GtkMainWindow*>(self)->pressed_since_move_ = true;
        // FALSE lets the press travel on to the page; this handler only takes note of it.
        return FALSE;
    }

    static gboolean on_pointer_moved(GtkWidget*, GdkEventMotion*, gpointer self) {
        static_cast<GtkMainWindow*>(self)->pressed_since_move_ = false;
        return FALSE;
    }

    static gboolean on_query_tooltip(GtkWidget* widget, gint, gint, gboolean keyboard, GtkTooltip*, gpointer self) {
        // A tooltip asked for from the keyboard has nothing to do with the pointer and is left to
        // the web view.
        if (keyboard || !static_cast<GtkMainWindow*>(self)->pressed_since_move_) return FALSE;
        g_signal_stop_emission_by_name(widget, "query-tooltip");  // the web view's own answer never runs
        return FALSE;
    }

    // No "Inspect Element", no navigation items: the page's own context menus only.
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) {
        GList* items = webkit_context_menu_get_items(menu);
        // The items are collected first and removed afterwards, because removing one changes the
        // list being walked.
        std::vector<WebKitContextMenuItem*> drop;
        for (GList* at = items; at; at = at->next) {
            auto* item = static_cast<WebKitContextMenuItem*>(at->data);
            switch (webkit_context_menu_item_get_stock_action(item)) {
                case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
                case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
                case WEBKIT_CONTEXT_MENU_ACTION_STOP:
                case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
                case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
                case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
                case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
                case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
                case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
                case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
                case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
                case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
                case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
                case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK: drop.push_back(item); break;
                // Anything not named above stays, the editing actions and the page's own entries
                // among them.
                default: break;
            }
        }
        for (WebKitContextMenuItem* item : drop) webkit_context_menu_remove(menu, item);
        // TRUE suppresses the menu, so a click that leaves no item does not open an empty one.
        return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
    }

    WindowOptions options_;
    GtkWidget* window_ = nullptr;
    GtkWidget* column_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkAccelGroup* accelerators_ = nullptr;
    // Set by install_menu and called with the id of an own item when that is activated.
    std::function<void(std::string_view)> on_item_;
    // Empty until load(); from then on the one origin that on_decide_policy lets the view visit.
    std::string origin_;
    // Set by begin_dialog and cleared by the job that showed the dialog. Main thread only, so it
    // needs no lock.
    bool dialog_open_ = false;
    bool pressed_since_move_ = false;  // main loop only
};

}  // namespace

std::unique_ptr<MainWindow> open_main_window(WindowOptions options) {
    // Both names are set before GTK starts, because it derives the window's class from the program
    // name during initialisation.
    g_set_prgname("lumavant-studio");
    g_set_application_name("Lumavant Studio");
    // Unlike gtk_init, which ends the process when no display can be opened, this form returns
    // false and lets the program go on without a window.
    if (!gtk_init_check(nullptr, nullptr)) return nullptr;
    return std::make_unique<GtkMainWindow>(std::move(options));
}

}  // namespace lumavant::shell
