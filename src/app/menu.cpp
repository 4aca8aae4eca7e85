/*
 * Describes the menu bar as plain data, filters the clicks that come back from it and translates
 * accelerators for GTK. build_menu_model gives the program's own items fixed ids; on_menu_event
 * passes on just the ids listed in kOwnIds. gtk_accelerator splits an accelerator into modifiers
 * and key and gives up if either part is unknown. Apart from constant tables nothing is kept
 * between calls.
 */
#include "app/menu.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "util/text.h"

namespace lumavant::app {

namespace {

// Must hold each id that build_menu_model gives to an own item: a click on an item missing here
// would be dropped by on_menu_event without notice.
constexpr std::array<std::string_view, 7> kOwnIds = {
    "info_oeffnen",  "projekt_neu",   "projekt_oeffnen", "projekt_speichern",
    "projekt_speichern_unter", "hilfe_oeffnen", "log_anzeigen",
};

MenuItem own(std::string id, std::string label, std::optional<std::string> accelerator = std::nullopt) {
    MenuItem item;
    item.kind = MenuItem::Kind::Own;
    item.id = std::move(id);
    item.label = std::move(label);
    item.accelerator = std::move(accelerator);
    return item;
}

MenuItem standard(StandardItem which) {
    MenuItem item;
    item.kind = MenuItem::Kind::Standard;
    item.standard = which;
    return item;
}

// A default MenuItem already has the kind Separator.
MenuItem separator() { return MenuItem{}; }

// GTK's key name for the key part of an accelerator; empty when it names no key.
std::string gtk_key_name(std::string_view key) {
    static constexpr std::pair<std::string_view, std::string_view> kPunctuation[] = {
        {"?", "question"},  {",", "comma"},      {".", "period"},       {"/", "slash"},
        {"+", "plus"},      {"-", "minus"},      {"=", "equal"},        {";", "semicolon"},
        {"'", "apostrophe"}, {"[", "bracketleft"}, {"]", "bracketright"}, {"\\", "backslash"},
        {"`", "grave"},     {"!", "exclam"},     {"*", "asterisk"},
    };
    static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
        {"enter", "Return"},   {"return", "Return"},     {"escape", "Escape"}, {"esc", "Escape"},
        {"space", "space"},    {"tab", "Tab"},           {"backspace", "BackSpace"}, {"delete", "Delete"},
        {"insert", "Insert"},  {"home", "Home"},         {"end", "End"},       {"pageup", "Page_Up"},
        {"pagedown", "Page_Down"}, {"up", "Up"},         {"down", "Down"},     {"left", "Left"},
        {"right", "Right"},    {"plus", "plus"},
    };
    if (key.size() == 1) {
        unsigned char c = static_cast<unsigned char>(key[0]);
        // Letters go out in lower case whether written "S" or "s"; Shift is expressed by its
        // modifier alone. The unsigned char above is needed because isalnum and tolower are
        // undefined for negative values.
        if (std::isalnum(c)) return std::string(1, static_cast<char>(std::tolower(c)));
        for (auto [text, name] : kPunctuation)
            if (key == text) return std::string(name);
        return {};
    }
    std::string named = util::ascii_lower(key);
    for (auto [text, name] : kNamed)
        if (named == text) return std::string(name);
    // The length limit comes before stoi, so the number has at most two digits and cannot be out
    // of its range. A lone "f" has been handled above as a letter.
    if (named.size() >= 2 && named.size() <= 3 && named[0] == 'f' &&
        std::all_of(named.begin() + 1, named.end(), [](unsigned char c) { return std::isdigit(c); })) {
        int number = std::stoi(named.substr(1));
        // "f0" and "f25" name no key, and "f05" becomes "F5" because the number is written anew.
        if (number >= 1 && number <= 24) return "F" + std::to_string(number);
    }
    return {};
}

// GTK's modifier for a modifier of the shell's syntax; empty when it is none.
std::string_view gtk_modifier(std::string_view modifier) {
    std::string name = util::ascii_lower(modifier);
    // "CmdOrCtrl" means Control here, whereas "Cmd" alone becomes Super below.
    if (name == "cmdorctrl" || name == "commandorcontrol" || name == "ctrl" || name == "control") return "<Control>";
    if (name == "shift") return "<Shift>";
    if (name == "alt" || name == "option") return "<Alt>";
    if (name == "super" || name == "cmd" || name == "command" || name == "meta") return "<Super>";
    return {};
}

}  // namespace

MenuModel build_menu_model(std::string_view product_name, bool help_page) {
    const std::string product(product_name);
    MenuModel model;
    // The model is the same on each system and includes the items that only macOS has;
    // is_macos_only tells them apart for whoever builds the native menu.
    model.submenus.push_back({product,
                              {own("info_oeffnen", "About " + product), separator(), standard(StandardItem::Services),
                               separator(), standard(StandardItem::Hide), standard(StandardItem::HideOthers),
                               standard(StandardItem::ShowAll), separator(), standard(StandardItem::Quit)}});
    model.submenus.push_back({"File",
                              {own("projekt_neu", "New Project", "CmdOrCtrl+N"),
                               own("projekt_oeffnen", "Open...", "CmdOrCtrl+O"), separator(),
                               own("projekt_speichern", "Save", "CmdOrCtrl+S"),
                               own("projekt_speichern_unter", "Save As...", "CmdOrCtrl+Shift+S"), separator(),
                               standard(StandardItem::CloseWindow)}});
    model.submenus.push_back({"Edit",
                              {standard(StandardItem::Undo), standard(StandardItem::Redo), separator(),
                               standard(StandardItem::Cut), standard(StandardItem::Copy), standard(StandardItem::Paste),
                               standard(StandardItem::SelectAll)}});
    model.submenus.push_back({"Window",
                              {standard(StandardItem::Minimize), standard(StandardItem::Maximize), separator(),
                               standard(StandardItem::ToggleFullScreen)}});
    Submenu help{"Help", {}};
    // The separator comes and goes with the help item, so that "View Logs" does not stand below a
    // lone line.
    if (help_page) help.items = {own("hilfe_oeffnen", product + " Help", "CmdOrCtrl+?"), separator()};
    help.items.push_back(own("log_anzeigen", "View Logs"));
    model.submenus.push_back(std::move(help));
    return model;
}

bool is_own_menu_id(std::string_view id) {
    return std::find(kOwnIds.begin(), kOwnIds.end(), id) != kOwnIds.end();
}

void on_menu_event(const state::Application& app, std::string_view id) {
    if (!is_own_menu_id(id)) return;
    app.emit(kMenuActionEvent, json::Value(id));
}

bool is_macos_only(StandardItem item) {
    return item == StandardItem::Services || item == StandardItem::Hide || item == StandardItem::HideOthers ||
           item == StandardItem::ShowAll;
}

std::optional<std::string> gtk_accelerator(std::string_view accelerator) {
    // The key is the last part; "+" itself may be the key ("CmdOrCtrl++").
    if (accelerator.empty()) return std::nullopt;
    std::string_view key;
    std::string_view modifiers;
    // A final "+" is the key only if it stands alone or follows another "+". "CmdOrCtrl++" gives
    // the key "+" and the modifiers "CmdOrCtrl+", whereas "CmdOrCtrl+" goes to the other branch,
    // gets an empty key and ends as none.
    if (accelerator.back() == '+' && (accelerator.size() == 1 || accelerator[accelerator.size() - 2] == '+')) {
        key = "+";
        modifiers = accelerator.substr(0, accelerator.size() - 1);
    } else {
        std::size_t split = accelerator.rfind('+');
        key = split == std::string_view::npos ? accelerator : accelerator.substr(split + 1);
        // The modifiers keep their closing "+", as in "CmdOrCtrl+Shift+", and the loop below
        // removes each name together with its "+".
        modifiers = split == std::string_view::npos ? std::string_view() : accelerator.substr(0, split + 1);
    }
    std::string result;
    while (!modifiers.empty()) {
        std::size_t end = modifiers.find('+');
        std::string_view part = modifiers.substr(0, end);
        std::string_view gtk = gtk_modifier(part);
        // An unknown modifier rejects the whole accelerator; leaving it out would bind a different
        // shortcut. An empty part, as in "+S", ends here too.
        if (gtk.empty()) return std::nullopt;
        // Two names for one modifier are written once: "Ctrl+Control+S" gives "<Control>s".
        if (result.find(gtk) == std::string::npos) result += gtk;
        modifiers.remove_prefix(end == std::string_view::npos ? modifiers.size() : end + 1);
    }
    std::string name = gtk_key_name(key);
    if (name.empty()) return std::nullopt;
    return result + name;
}

}  // namespace lumavant::app
