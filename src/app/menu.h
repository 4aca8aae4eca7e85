#pragma once
// The application menu: five submenus of own items (whose ids travel to the user interface as the
// event "menu-action") and standard items that the shell carries out itself. The model is plain
// data; the window turns it into native items, and without a window nothing is built.
//
//   MenuModel menu = build_menu_model(state::kProductName);
//   window.install_menu(menu, [app](std::string_view id) { on_menu_event(*app, id); });
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/application.h"

namespace lumavant::app {

inline constexpr std::string_view kMenuActionEvent = "menu-action";

// The shell's predefined items. Services, Hide, HideOthers and ShowAll exist only on macOS.
enum class StandardItem {
    Services,
    Hide,
    HideOthers,
    ShowAll,
    Quit,
    CloseWindow,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    Minimize,
    Maximize,
    ToggleFullScreen,
};

struct MenuItem {
    enum class Kind { Own, Standard, Separator };
    Kind kind = Kind::Separator;
    std::string id;                          // own items only
    std::string label;                       // own items only; standard items take the shell's
    std::optional<std::string> accelerator;  // own items only, as "CmdOrCtrl+Shift+S"
    StandardItem standard = StandardItem::Quit;  // standard items only

    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct Submenu {
    std::string title;
    std::vector<MenuItem> items;
};

struct MenuModel {
    std::vector<Submenu> submenus;  // left to right
};

// The menu bar with the product name in the first submenu's title and in "About {}". Without a
// help page to open (`help_page` false) the Help menu has no help item.
MenuModel build_menu_model(std::string_view product_name, bool help_page = true);

// True for the seven ids of the program's own items (exact comparison).
bool is_own_menu_id(std::string_view id);

// The menu handler: an own id is emitted as "menu-action" with the id as a JSON string; any other
// id is ignored. A failed emission is dropped.
void on_menu_event(const state::Application& app, std::string_view id);

// True for the items that only macOS has; other systems leave them out.
bool is_macos_only(StandardItem item);

// An accelerator of the shell's syntax ("CmdOrCtrl+Shift+S", "CmdOrCtrl+?") in GTK's syntax
// ("<Control><Shift>s", "<Control>question"); none for a text that names no key.
std::optional<std::string> gtk_accelerator(std::string_view accelerator);

}  // namespace lumavant::app
