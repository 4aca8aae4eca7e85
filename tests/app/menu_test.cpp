/*
 * Checks the application menu as plain data, without a GUI toolkit: its structure, the event an
 * item sends, which items belong to macOS, and how shortcuts are written for GTK. The expected
 * menu is a table of rows compared with the built model position by position. Own items are
 * identified by id and lead to an event, whereas standard items carry a kind that the platform
 * knows how to handle.
 */
#include "app/menu.h"

#include <gtest/gtest.h>

#include "json/writer.h"

namespace lumavant::app {
namespace {

using Kind = MenuItem::Kind;

// One row per item: the kind, then the id and accelerator of an own item or the standard item.
struct Row {
    Kind kind;
    std::string id;
    std::string label;
    std::optional<std::string> accelerator;
    // Quit is merely a filler for own items and separators; the comparison reads this field for
    // standard rows alone.
    StandardItem standard = StandardItem::Quit;
};

Row own(std::string id, std::string label, std::optional<std::string> accelerator = std::nullopt) {
    return {Kind::Own, std::move(id), std::move(label), std::move(accelerator)};
}
// The id and label stay empty because they are not compared for a standard item.
Row standard(StandardItem item) { return {Kind::Standard, "", "", std::nullopt, item}; }
Row separator() { return {Kind::Separator, "", "", std::nullopt}; }

TEST(ApplicationMenu, TheModelHasFiveSubmenusInTheirOrder) {
    const std::vector<std::pair<std::string, std::vector<Row>>> expected = {
        {"Lumavant Studio",
         {own("info_oeffnen", "About Lumavant Studio"), separator(), standard(StandardItem::Services), separator(),
          standard(StandardItem::Hide), standard(StandardItem::HideOthers), standard(StandardItem::ShowAll),
          separator(), standard(StandardItem::Quit)}},
        {"File",
         {own("projekt_neu", "New Project", "CmdOrCtrl+N"), own("projekt_oeffnen", "Open...", "CmdOrCtrl+O"),
          separator(), own("projekt_speichern", "Save", "CmdOrCtrl+S"),
          own("projekt_speichern_unter", "Save As...", "CmdOrCtrl+Shift+S"), separator(),
          standard(StandardItem::CloseWindow)}},
        {"Edit",
         {standard(StandardItem::Undo), standard(StandardItem::Redo), separator(), standard(StandardItem::Cut),
          standard(StandardItem::Copy), standard(StandardItem::Paste), standard(StandardItem::SelectAll)}},
        {"Window",
         {standard(StandardItem::Minimize), standard(StandardItem::Maximize), separator(),
          standard(StandardItem::ToggleFullScreen)}},
        {"Help", {own("hilfe_oeffnen", "Lumavant Studio Help", "CmdOrCtrl+?"), separator(), own("log_anzeigen", "View Logs")}},
    };
    MenuModel model = build_menu_model("Lumavant Studio");
    // The sizes are asserted, not just expected, here and per submenu, because the loops index
    // both lists with the same position and would run past the shorter one.
    ASSERT_EQ(model.submenus.size(), expected.size());
    for (std::size_t s = 0; s < expected.size(); ++s) {
        const Submenu& submenu = model.submenus[s];
        EXPECT_EQ(submenu.title, expected[s].first);
        ASSERT_EQ(submenu.items.size(), expected[s].second.size()) << submenu.title;
        for (std::size_t i = 0; i < submenu.items.size(); ++i) {
            const MenuItem& item = submenu.items[i];
            const Row& row = expected[s].second[i];
            // Adds the menu title and position to a failure message, since the checks below look
            // alike for each row.
            SCOPED_TRACE(submenu.title + " item " + std::to_string(i));
            EXPECT_EQ(item.kind, row.kind);
            if (row.kind == Kind::Own) {
                EXPECT_EQ(item.id, row.id);
                EXPECT_EQ(item.label, row.label);
                EXPECT_EQ(item.accelerator, row.accelerator);
            }
            if (row.kind == Kind::Standard) {
                EXPECT_EQ(item.standard, row.standard);
            }
        }
    }
}

// Without a help page there is nothing for the item to open: the Help menu keeps only the log.
TEST(ApplicationMenu, WithoutAHelpPageTheHelpItemIsLeftOut) {
    // False means there is no help page. The separator goes together with the help item, so the
    // three entries of the Help menu shrink to one instead of leaving a line at the top.
    MenuModel model = build_menu_model("Lumavant Studio", false);
    ASSERT_EQ(model.submenus.size(), 5u);
    ASSERT_EQ(model.submenus[4].items.size(), 1u);
    EXPECT_EQ(model.submenus[4].items[0].id, "log_anzeigen");
    // The About item does not depend on the help page and stays first in the product menu.
    EXPECT_EQ(model.submenus[0].items[0].id, "info_oeffnen");
}

TEST(ApplicationMenu, TheProductNameComesFromTheCaller) {
    MenuModel model = build_menu_model("Other");
    // The name given by the caller appears in three places: the title of the first menu, its About
    // item and the help item in the fifth menu.
    EXPECT_EQ(model.submenus[0].title, "Other");
    EXPECT_EQ(model.submenus[0].items[0].label, "About Other");
    EXPECT_EQ(model.submenus[4].items[0].label, "Other Help");
}

TEST(ApplicationMenu, OnlyTheSevenOwnIdsEmitAMenuAction) {
    auto events = std::make_shared<engine::RecordingEventSink>();
    state::Application::Hooks hooks;
    hooks.events = events;
    state::Application app(std::move(hooks));
    // The ids are compared exactly: an upper-case first letter, a trailing space or an empty id
    // sends nothing. The names of standard items such as copy and quit are ignored too.
    const struct {
        std::string id;
        bool emits;
    } cases[] = {
        {"info_oeffnen", true},       {"projekt_neu", true},        {"projekt_oeffnen", true},
        {"projekt_speichern", true},  {"projekt_speichern_unter", true}, {"hilfe_oeffnen", true},
        {"log_anzeigen", true},       {"copy", false},              {"quit", false},
        {"minimize", false},          {"Projekt_neu", false},       {"projekt_neu ", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // The sink is shared by all cases, so it is emptied first to make the count of one event
        // apply to this id alone.
        events->clear();
        on_menu_event(app, c.id);
        auto emitted = events->events();
        if (!c.emits) {
            EXPECT_TRUE(emitted.empty()) << c.id;
            continue;
        }
        ASSERT_EQ(emitted.size(), 1u) << c.id;
        EXPECT_EQ(emitted[0].name, "menu-action");
        // The payload is the id as a bare JSON string, hence the quotes around it.
        EXPECT_EQ(json::to_compact(emitted[0].payload), "\"" + c.id + "\"");
    }
}

TEST(ApplicationMenu, MacOnlyItemsAreTheFourOfTheProductMenu) {
    for (StandardItem item : {StandardItem::Services, StandardItem::Hide, StandardItem::HideOthers, StandardItem::ShowAll})
        EXPECT_TRUE(is_macos_only(item));
    // Quit stands in the product menu as well but is not special to macOS, so membership in that
    // menu does not decide the answer.
    for (StandardItem item : {StandardItem::Quit, StandardItem::CloseWindow, StandardItem::Copy, StandardItem::Minimize,
                              StandardItem::ToggleFullScreen})
        EXPECT_FALSE(is_macos_only(item));
}

TEST(ApplicationMenu, AcceleratorsTranslateToGtkSyntax) {
    // Modifiers are read without regard to case and written in angle brackets, letters become
    // lower case and signs become key names, so CmdOrCtrl+? gives <Control>question. In
    // CmdOrCtrl++ the last plus is the key itself, while CmdOrCtrl+ has no key and gives nothing.
    // An unknown modifier or key name rejects the whole text instead of being dropped, and F25 is
    // refused although F12 is accepted.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"CmdOrCtrl+N", "<Control>n"},
        {"CmdOrCtrl+Shift+S", "<Control><Shift>s"},
        {"CmdOrCtrl+?", "<Control>question"},
        {"CommandOrControl+,", "<Control>comma"},
        {"Ctrl+Alt+Delete", "<Control><Alt>Delete"},
        {"CmdOrCtrl++", "<Control>plus"},
        {"Shift+F5", "<Shift>F5"},
        {"F12", "F12"},
        {"cmdorctrl+shift+z", "<Control><Shift>z"},
        {"CmdOrCtrl+Enter", "<Control>Return"},
        {"CmdOrCtrl+1", "<Control>1"},
        {"", std::nullopt},
        {"CmdOrCtrl+", std::nullopt},
        {"Hyper+S", std::nullopt},
        {"CmdOrCtrl+Banana", std::nullopt},
        {"F25", std::nullopt},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(gtk_accelerator(input), expected) << input;
}

}  // namespace
}  // namespace lumavant::app
