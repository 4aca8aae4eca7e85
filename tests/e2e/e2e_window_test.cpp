// The desktop window through the real program under a private X server (Xvfb): its size and size
// hints, what it shows, the menu's accelerators as the user interface receives them, the title,
// the system opener (also behind the info dialog's link), Save As and a custom theme exported through
// the native save dialog (both in the home folder), no tooltip over the export dialog a click opened,
// closing, and the first visit to the sequencer of a show with a three-minute soundtrack (the
// timeline is drawn before the waveform). The program runs the ArtPoll responder, so everything runs inside a
// private network namespace that the test makes itself.
//
// The screenshot of the window is kept as "window_e2e.png" in the build folder.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e_ipc.h"
#include "support/e2e_studio.h"
#include "util/fs.h"

namespace lumavant {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kInsideMarker = "LUMAVANT_E2E_WINDOW_INSIDE";

bool on_path(const std::string& program) {
    e2e::Child which = e2e::spawn({"sh", "-c", "command -v " + program + " >/dev/null"}, {}, false);
    return which.pid > 0 && e2e::wait_for(which.pid, 30s) == 0;
}

// Runs `argv` to its end and answers what it printed on standard output.
std::string output_of(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    e2e::Child child = e2e::spawn(argv, env, true);
    if (child.pid <= 0) return "<not started>";
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(child.out, buffer, sizeof(buffer));
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(child.out);
    e2e::wait_for(child.pid, 60s);
    return text;
}

// True while `pid` has not ended; an ended child stays waitable.
bool still_running(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

TEST(WindowEndToEnd, TheWindowUnderAPrivateXServer) {
    const bool ci = std::getenv("CI") && std::string(std::getenv("CI")) == "true";
    for (const char* tool : {"Xvfb", "xdotool", "xwininfo", "xprop", "import", "python3"}) {
        if (on_path(tool)) continue;
        if (ci) FAIL() << tool << " is missing (scripts/setup installs it)";
        GTEST_SKIP() << tool << " is not installed";
    }
    e2e::InsideRun run = e2e::run_inside_private_network("WindowEndToEndInside.*", kInsideMarker, 280s);
    if (!run.available) GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
    // What the scenario measured, shown on success too.
    for (std::size_t at = run.output.find("[ window    ]"); at != std::string::npos; at = run.output.find("[ window    ]", at + 1)) {
        std::cout << run.output.substr(at, run.output.find('\n', at) - at) << "\n";
    }
}

class Studio {
public:
    Studio(const fs::path& root, const std::string& display, const std::vector<std::string>& extra_env = {},
           bool headless = false, int port = 0, const std::vector<std::string>& args = {}) {
        std::vector<std::string> env = {"DISPLAY=" + display, "LUMAVANT_DATA_DIR=" + (root / "data").string(),
                                        "XDG_RUNTIME_DIR=" + (root / "xdg").string()};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        fs::create_directories(root / "xdg");
        std::vector<std::string> argv = {std::string(LUMAVANT_BINARY_DIR) + "/lumavant-studio", "--ipc-port",
                                         std::to_string(port)};
        if (headless) argv.push_back("--headless");
        argv.insert(argv.end(), args.begin(), args.end());
        child = e2e::spawn(argv, env, true);
        auto line = child.pid > 0 ? e2e::read_line(child.out, 60s) : std::nullopt;
        if (line) announced = e2e::parse_announcement(*line);
        EXPECT_NE(announced.port, 0) << "no LUMAVANT_IPC line";
    }
    ~Studio() {
        if (child.pid > 0 && still_running(child.pid)) {
            ::kill(child.pid, SIGKILL);
            ::waitpid(child.pid, nullptr, 0);
        }
        if (child.out >= 0) ::close(child.out);
    }

    e2e::Child child;
    e2e::Announcement announced;
};

// The id of the visible top-level window whose name ends in "Lumavant Studio" (the page puts the
// project's name in front), waiting for it to be mapped.
std::string main_window_id(const std::vector<std::string>& x) {
    std::string id;
    for (int attempt = 0; attempt < 100 && id.empty(); ++attempt) {
        std::string found = output_of({"xdotool", "search", "--onlyvisible", "--name", "Lumavant Studio$"}, x);
        id = found.substr(0, found.find('\n'));
        if (id.empty()) std::this_thread::sleep_for(100ms);
    }
    return id;
}

// Presses `keys` in the window (the pointer over it gives it the keyboard without a window
// manager) and answers the "menu-action" events the connection receives afterwards: waiting up to
// 10 s for `expected` of them, and 700 ms more for any that should not come.
std::vector<std::string> menu_actions_after(e2e::IpcConnection& ipc, const std::vector<std::string>& x,
                                            const std::string& keys, std::size_t expected) {
    output_of({"xdotool", "mousemove", "640", "400", "key", "--clearmodifiers", keys}, x);
    std::vector<std::string> ids;
    auto take = [&] {
        ipc.ok("plugin:app|version");  // every event sent before its reply has arrived with it
        for (const e2e::SeenEvent& event : ipc.take("menu-action")) ids.push_back(json::to_compact(event.payload));
    };
    for (int attempt = 0; attempt < 100 && ids.size() < expected; ++attempt) {
        std::this_thread::sleep_for(100ms);
        take();
    }
    std::this_thread::sleep_for(700ms);
    take();
    return ids;
}

// Whether a visible window named by `pattern` is there (`shown`) or gone, waiting up to 20 s.
bool window_becomes(const std::string& pattern, bool shown, const std::vector<std::string>& x) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        bool found = !output_of({"xdotool", "search", "--onlyvisible", "--name", pattern}, x).empty();
        if (found == shown) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// The mean brightness (0 to 1) of the part `crop` ("WxH+X+Y") of the screen.
double brightness(const std::string& crop, const std::vector<std::string>& x, const fs::path& shot) {
    output_of({"import", "-window", "root", "-crop", crop, shot.string()}, x);
    return std::atof(output_of({"convert", shot.string(), "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"}).c_str());
}

// The browser panel: the left 200 pixels, which no dialog of the page covers.
constexpr const char* kPanel = "200x380+0+90";

// Whether a modal dialog of the page comes (`shown`) or goes, told by the backdrop that dims the
// browser panel to below three quarters of its `lit` brightness; waiting up to 20 s.
bool page_dialog_becomes(bool shown, double lit, const std::vector<std::string>& x, const fs::path& shot) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if ((brightness(kPanel, x, shot) < lit * 0.75) == shown) return true;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

// The 18 colour keys of a theme, in the order the page writes them.
constexpr const char* kThemeColours[] = {"hintergrund", "oberflaeche", "oberflaeche-hell", "oberflaeche-hover", "rand",
                                         "rand-hell", "akzent", "akzent-hell", "akzent-gedaempft", "text",
                                         "text-gedaempft", "text-dunkel", "erfolg", "warnung", "fehler", "toolbar",
                                         "statusbar", "panel-kopf"};

// The page's web storage for the origin http://127.0.0.1:{port}, holding one custom theme "Fenster"
// (the web view keeps it as SQLite, each value UTF-16LE). Nothing in the page makes custom themes.
bool seed_custom_theme(const fs::path& data_dir, int port) {
    fs::path dir = data_dir / "webview" / "localstorage";
    fs::create_directories(dir);
    std::string colours;
    for (const char* key : kThemeColours) colours += std::string(colours.empty() ? "" : ",") + "'" + key + "':'#2a6f97'";
    std::string script =
        "import json, sqlite3, sys\n"
        "theme = [{'id': 'e2e-theme', 'name': 'Fenster', 'typ': 'dunkel', 'eingebaut': False, 'farben': {" + colours + "}}]\n"
        "db = sqlite3.connect(sys.argv[1])\n"
        "db.execute('CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL ON CONFLICT FAIL)')\n"
        "db.execute('INSERT INTO ItemTable VALUES (?, ?)', ('lumavant-custom-themes', json.dumps(theme).encode('utf-16-le')))\n"
        "db.commit()\n";
    std::string file = (dir / ("http_127.0.0.1_" + std::to_string(port) + ".localstorage")).string();
    e2e::Child python = e2e::spawn({"python3", "-c", script, file}, {}, false);
    return python.pid > 0 && e2e::wait_for(python.pid, 30s) == 0;
}

// The file the page exports for that theme: its record without "eingebaut", indented by two.
std::string exported_custom_theme() {
    std::string text = "{\n  \"id\": \"e2e-theme\",\n  \"name\": \"Fenster\",\n  \"typ\": \"dunkel\",\n  \"farben\": {";
    bool first = true;
    for (const char* key : kThemeColours) {
        text += std::string(first ? "" : ",") + "\n    \"" + key + "\": \"#2a6f97\"";
        first = false;
    }
    return text + "\n  }\n}";
}

// Three minutes of 16-bit stereo at 48 kHz: a 220-Hz tone, loud for ten seconds and quiet for the
// next ten, over and over.
void write_tone_wav(const fs::path& path, int seconds) {
    constexpr std::uint32_t kRate = 48000;
    const std::uint32_t data = static_cast<std::uint32_t>(seconds) * kRate * 4;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) out.put(static_cast<char>(v >> (8 * i))); };
    auto u16 = [&](std::uint16_t v) { out.put(static_cast<char>(v & 0xff)); out.put(static_cast<char>(v >> 8)); };
    out << "RIFF";
    u32(36 + data);
    out << "WAVEfmt ";
    u32(16);
    u16(1);
    u16(2);
    u32(kRate);
    u32(kRate * 4);
    u16(4);
    u16(16);
    out << "data";
    u32(data);
    std::vector<std::int16_t> second(kRate * 2);
    for (int s = 0; s < seconds; ++s) {
        const double level = s % 20 < 10 ? 16000 : 4000;
        for (std::uint32_t i = 0; i < kRate; ++i) {
            second[2 * i] = second[2 * i + 1] = static_cast<std::int16_t>(level * std::sin(2 * M_PI * 220 * i / kRate));
        }
        out.write(reinterpret_cast<const char*>(second.data()), static_cast<std::streamsize>(second.size() * 2));
    }
}

// A project whose one show of three minutes names `soundtrack`, at 5 px a second.
std::string soundtrack_project(const fs::path& soundtrack) {
    const std::string path = json::to_compact(json::Value(soundtrack.string()));
    return R"({"format_version":1,"metadata":{"name":"Ton","created_at":"2026-01-01T00:00:00Z","saved_at":"2026-01-01T00:00:00Z","studio_version":"1.0.0"},)"
           R"("devices":[],"sequences":[{"id":"show","label":"Show","duration_ms":180000,"bpm":120,"segments":[],"loop_active":false,)"
           R"("loop_crossfade_ms":0,"tracks":[{"id":"track-0","index":0,"name":"Spur 1","color":"#4f8cff","mute":false,"solo":false,)"
           R"("lock":false,"expanded":false,"height_override":null,"target_fixture_ids":[]}],"markers":[],)"
           R"("soundtrack":{"path":)" + path + R"(,"name":"ton.wav","offset_ms":0,"duration_ms":180000,"muted":false}}],)"
           R"("active_sequence_id":"show","effect":{"active_effect_id":null,"parameter":{},"active_slots":[]},)"
           R"("ui_state":{"zoom_level":0.005,"scroll_offset":0,"selected_segment_ids":[]}})";
}

// The mean brightness (0 to 1) and its spread of the part `crop` of the image `shot`.
std::pair<double, double> brightness_and_spread(const fs::path& shot, const std::string& crop) {
    std::string figures = output_of({"convert", shot.string(), "-crop", crop, "-colorspace", "Gray", "-format",
                                     "%[fx:mean] %[fx:standard_deviation]", "info:"});
    double mean = 0, spread = 0;
    std::sscanf(figures.c_str(), "%lf %lf", &mean, &spread);
    return {mean, spread};
}

TEST(WindowEndToEndInside, Scenario) {
    if (!std::getenv(kInsideMarker)) GTEST_SKIP() << "runs inside the private network of WindowEndToEnd";
    e2e::Child lo = e2e::spawn({"ip", "link", "set", "lo", "up"}, {}, false);
    ASSERT_EQ(e2e::wait_for(lo.pid, 30s), 0) << "ip link set lo up";

    fs::path root = fs::path("/tmp") / ("lv-e2e-window-" + std::to_string(::getpid()));
    fs::create_directories(root / "bin");
    // A system opener that records its arguments, one call per block.
    const fs::path opened = root / "opened.txt";
    {
        std::ofstream opener(root / "bin" / "xdg-open");
        opener << "#!/bin/sh\n{ echo \"argc=$#\"; for a in \"$@\"; do echo \"arg=$a\"; done; } >> '" << opened.string()
               << "'\n";
    }
    fs::permissions(root / "bin" / "xdg-open", fs::perms::owner_all);

    e2e::Child xvfb = e2e::spawn({"Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, {}, true);
    ASSERT_GT(xvfb.pid, 0);
    // A step that fails ends the scenario early: the X server goes with it all the same.
    struct EndsWithTheTest {
        pid_t pid;
        ~EndsWithTheTest() {
            if (::kill(pid, SIGTERM) == 0) e2e::wait_for(pid, 20s);
        }
    } xvfb_guard{xvfb.pid};
    auto number = e2e::read_line(xvfb.out, 30s);
    ASSERT_TRUE(number) << "Xvfb gave no display";
    const std::string display = ":" + *number;
    const std::vector<std::string> x = {"DISPLAY=" + display};
    const std::string path = "PATH=" + (root / "bin").string() + ":" + std::getenv("PATH");

    {
        // A fixed port (the network is the test's own): the web storage belongs to the page's origin.
        constexpr int kPort = 29846;
        ASSERT_TRUE(seed_custom_theme(root / "one" / "data", kPort));
        // A save dialog given a bare name opens in the home folder, not in the working folder the
        // program was started from.
        fs::current_path(root);
        const fs::path home = root / "home";
        fs::create_directories(home);
        Studio studio(root / "one", display,
                      {path, "HOME=" + home.string(), "LUMAVANT_WEBSITE_URL=https://lumavant.test/studio",
                       "LUMAVANT_HELP_URL=https://lumavant.test/help"},
                      false, kPort);
        ASSERT_NE(studio.announced.port, 0);
        std::string window = main_window_id(x);
        ASSERT_FALSE(window.empty()) << "no window";

        std::string geometry = output_of({"xwininfo", "-id", window}, x);
        EXPECT_NE(geometry.find("Width: 1280\n"), std::string::npos) << geometry;
        EXPECT_NE(geometry.find("Height: 800\n"), std::string::npos) << geometry;
        std::string hints = output_of({"xprop", "-id", window, "WM_NORMAL_HINTS"}, x);
        EXPECT_NE(hints.find("minimum size: 960 by 600"), std::string::npos) << hints;

        // Once the page has drawn, the window is neither blank nor one colour.
        const std::string shot = std::string(LUMAVANT_BINARY_DIR) + "/window_e2e.png";
        double spread = 0;
        for (int attempt = 0; attempt < 40 && spread < 0.05; ++attempt) {
            std::this_thread::sleep_for(250ms);
            output_of({"import", "-window", "root", "-crop", "1280x800+0+0", shot}, x);
            std::string deviation = output_of({"convert", shot, "-colorspace", "Gray", "-format", "%[fx:standard_deviation]", "info:"});
            spread = std::atof(deviation.c_str());
        }
        EXPECT_GE(spread, 0.05) << "the window looks blank: " << shot;

        e2e::IpcConnection ipc(studio.announced);
        ASSERT_TRUE(ipc.client);
        EXPECT_EQ(menu_actions_after(ipc, x, "ctrl+shift+s", 1), std::vector<std::string>{"\"projekt_speichern_unter\""});
        // The page answers "Save As" with the save dialog, centred over the window: Escape cancels it.
        ASSERT_TRUE(window_becomes("^Save$", true, x)) << "no save dialog";
        EXPECT_EQ(menu_actions_after(ipc, x, "Escape", 0), std::vector<std::string>{});
        ASSERT_TRUE(window_becomes("^Save$", false, x)) << "the save dialog stayed";
        // Once more, taken as proposed: the new project lands in the home folder under its name.
        EXPECT_EQ(menu_actions_after(ipc, x, "ctrl+shift+s", 1), std::vector<std::string>{"\"projekt_speichern_unter\""});
        ASSERT_TRUE(window_becomes("^Save$", true, x)) << "no second save dialog";
        std::this_thread::sleep_for(1s);
        output_of({"import", "-window", "root", "-crop", "1280x800+0+0", std::string(LUMAVANT_BINARY_DIR) + "/window_e2e_save_as.png"}, x);
        output_of({"xdotool", "key", "Return"}, x);
        const fs::path saved = home / "Neues Projekt.lumavant";
        for (int attempt = 0; attempt < 100 && !fs::exists(saved); ++attempt) std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(fs::exists(saved)) << "Save As did not start in the home folder";
        EXPECT_FALSE(fs::exists(root / "Neues Projekt.lumavant")) << "Save As started in the working folder";
        ASSERT_TRUE(window_becomes("^Save$", false, x)) << "the save dialog stayed";
        EXPECT_EQ(menu_actions_after(ipc, x, "ctrl+question", 1), std::vector<std::string>{"\"hilfe_oeffnen\""});
        EXPECT_EQ(menu_actions_after(ipc, x, "ctrl+c", 0), std::vector<std::string>{});
        EXPECT_EQ(menu_actions_after(ipc, x, "ctrl+n", 1), std::vector<std::string>{"\"projekt_neu\""});

        // The title reaches the window manager's name.
        EXPECT_TRUE(ipc.ok("plugin:window|set_title", json::Value::object({{"label", "main"}, {"title", "Show * — Lumavant Studio"}})).is_null());
        std::string name;
        for (int attempt = 0; attempt < 50 && name.find("Show *") == std::string::npos; ++attempt) {
            std::this_thread::sleep_for(100ms);
            name = output_of({"xprop", "-id", window, "_NET_WM_NAME"}, x);
        }
        EXPECT_NE(name.find("\"Show * — Lumavant Studio\""), std::string::npos) << name;
        EXPECT_NE(ipc.error("plugin:window|set_title", json::Value::object({{"label", "other"}, {"title", "x"}})).find("window not found"),
                  std::string::npos);

        // The opener gets an https URL as one argument; anything else runs nothing.
        EXPECT_TRUE(ipc.ok("plugin:shell|open", json::Value::object({{"path", "https://example.org/a b?c=1&d=2"}})).is_null());
        for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "-x", "https://a\nb", ""}) {
            EXPECT_NE(ipc.error("plugin:shell|open", json::Value::object({{"path", refused}})).find("not allowed"),
                      std::string::npos)
                << refused;
        }
        std::string record;
        for (int attempt = 0; attempt < 50 && record.empty(); ++attempt) {
            std::this_thread::sleep_for(100ms);
            auto text = util::read_file(opened);
            if (text) record = *text;
        }
        std::this_thread::sleep_for(300ms);
        record = util::read_file(opened).value_or("");
        // The help item opened the build's help page first.
        EXPECT_EQ(record, "argc=1\narg=https://lumavant.test/help\nargc=1\narg=https://example.org/a b?c=1&d=2\n");

        // The info dialog (the product menu's first item): its web-site link opens in the system's
        // browser. A click on the product name inside the dialog, then Tab, reaches the link.
        const fs::path probe = root / "probe.png";
        const double lit = brightness(kPanel, x, probe);
        output_of({"xdotool", "mousemove", "640", "400", "key", "--clearmodifiers", "F10", "Down", "Return"}, x);
        ASSERT_TRUE(page_dialog_becomes(true, lit, x, probe)) << "no info dialog";
        output_of({"xdotool", "mousemove", "640", "413", "click", "1", "key", "Tab", "Return"}, x);
        const std::string website = record + "argc=1\narg=https://lumavant.test/studio\n";
        for (int attempt = 0; attempt < 100 && record != website; ++attempt) {
            std::this_thread::sleep_for(100ms);
            record = util::read_file(opened).value_or("");
        }
        EXPECT_EQ(record, website);
        output_of({"xdotool", "key", "Escape"}, x);
        ASSERT_TRUE(page_dialog_becomes(false, lit, x, probe)) << "the info dialog stayed";

        // The settings' custom theme goes to a file through the native save dialog: the name it
        // proposes is the theme's, in the home folder; the file holds the page's export text.
        const fs::path theme_file = home / "Fenster.json";
        output_of({"xdotool", "mousemove", "640", "400", "key", "--clearmodifiers", "ctrl+comma"}, x);
        ASSERT_TRUE(page_dialog_becomes(true, lit, x, probe)) << "no settings dialog";
        output_of({"xdotool", "mousemove", "843", "382", "click", "1"}, x);
        ASSERT_TRUE(window_becomes("^Export$", true, x)) << "no save dialog for the theme";
        output_of({"xdotool", "key", "Return"}, x);
        std::string theme;
        for (int attempt = 0; attempt < 100 && theme.empty(); ++attempt) {
            std::this_thread::sleep_for(100ms);
            theme = util::read_file(theme_file).value_or("");
        }
        EXPECT_EQ(theme, exported_custom_theme());
        output_of({"xdotool", "mousemove", "640", "400", "key", "Escape"}, x);
        ASSERT_TRUE(page_dialog_becomes(false, lit, x, probe)) << "the settings stayed";

        // A click that comes with the pointer's move onto the sequencer's Export button (the page
        // names the button's tooltip only after the toolkit saw the click) opens the export dialog
        // with no tooltip over it, in English and in German. Tooltips show in the focused window.
        output_of({"xdotool", "windowfocus", window}, x);
        output_of({"xdotool", "mousemove", "378", "42", "click", "1"}, x);  // the Sequencer view
        for (const std::string language : {"en", "de"}) {
            if (language == "de") output_of({"xdotool", "mousemove", "1215", "42", "click", "1"}, x);  // language
            std::this_thread::sleep_for(1500ms);
            output_of({"xdotool", "mousemove", "600", "600"}, x);
            std::this_thread::sleep_for(500ms);
            output_of({"xdotool", "mousemove", "607", "235", "click", "1"}, x);  // Export
            ASSERT_TRUE(page_dialog_becomes(true, lit, x, probe)) << "no export dialog (" << language << ")";
            std::this_thread::sleep_for(2s);
            EXPECT_EQ(output_of({"xdotool", "search", "--onlyvisible", "--name", "^Lumavant Studio$"}, x), "")
                << "a tooltip stays over the export dialog (" << language << ")";
            output_of({"import", "-window", "root", "-crop", "1280x800+0+0",
                       std::string(LUMAVANT_BINARY_DIR) + "/window_e2e_export_" + language + ".png"}, x);
            output_of({"xdotool", "key", "Escape"}, x);
            ASSERT_TRUE(page_dialog_becomes(false, lit, x, probe)) << "the export dialog stayed";
        }
        output_of({"xdotool", "mousemove", "1215", "42", "click", "1"}, x);  // back to English
        output_of({"xdotool", "mousemove", "218", "42", "click", "1"}, x);   // and to the Control view

        // The page has long loaded: the kept screenshot shows it as the user sees it.
        output_of({"import", "-window", "root", "-crop", "1280x800+0+0", shot}, x);

        // Quit goes through the close request: this connection hears it too, and the page answers
        // with window|destroy (nothing is unsaved), which ends the program.
        output_of({"xdotool", "mousemove", "640", "400", "key", "--clearmodifiers", "ctrl+q"}, x);
        std::string request;
        for (int messages = 0; messages < 100 && request.empty(); ++messages) {
            auto message = ipc.client->read(20s);
            if (!message || message->kind != http::WebSocketMessage::Text) break;
            json::Value frame = e2e::parse_json(message->data);
            if (frame["event"] == json::Value("window-close-requested")) request = json::to_compact(frame["payload"]);
        }
        EXPECT_EQ(request, R"({"label":"main"})");
        EXPECT_EQ(e2e::wait_for(studio.child.pid, 20s), 0);
        studio.child.pid = -1;
    }

    {
        // A show with a three-minute soundtrack, opened on the command line; the window starts on
        // the control view. On the first visit to the sequencer the timeline (its ruler) is drawn
        // while the waveform is still being prepared, and the waveform follows.
        const fs::path wav = root / "ton.wav";
        write_tone_wav(wav, 180);
        const fs::path project = root / "Ton.lumavant";
        ASSERT_TRUE(util::write_file_atomic(project, soundtrack_project(wav)));
        Studio studio(root / "three", display, {}, false, 0, {project.string()});
        ASSERT_NE(studio.announced.port, 0);
        ASSERT_FALSE(main_window_id(x).empty()) << "no window";
        // The page's title names the project once it has loaded.
        std::string window = main_window_id(x);
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (output_of({"xprop", "-id", window, "_NET_WM_NAME"}, x).find("Ton") != std::string::npos) break;
            std::this_thread::sleep_for(100ms);
        }
        std::this_thread::sleep_for(1s);
        output_of({"xdotool", "mousemove", "378", "42", "click", "1"}, x);  // the Sequencer view
        const auto entered = std::chrono::steady_clock::now();
        // Below the window's 25-px menu bar: the ruler's labels and ticks right of the track
        // headers, and the waveform in the soundtrack lane above them.
        constexpr const char* kRuler = "840x12+436+345";
        constexpr const char* kWave = "840x60+436+259";
        const fs::path frame = root / "sequencer.png";
        std::optional<double> timeline_s, waveform_s;
        int sample = 0, timeline_sample = -1, waveform_sample = -1;
        while (std::chrono::steady_clock::now() - entered < 90s && !waveform_s) {
            output_of({"import", "-window", "root", "-crop", "1280x800+0+0", frame.string()}, x);
            const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - entered).count();
            if (!timeline_s && brightness_and_spread(frame, kRuler).second > 0.03) {
                timeline_s = at;
                timeline_sample = sample;
                fs::copy_file(frame, std::string(LUMAVANT_BINARY_DIR) + "/window_e2e_sequencer_timeline.png", fs::copy_options::overwrite_existing);
            }
            if (brightness_and_spread(frame, kWave).first > 0.25) {
                waveform_s = at;
                waveform_sample = sample;
                fs::copy_file(frame, std::string(LUMAVANT_BINARY_DIR) + "/window_e2e_sequencer_waveform.png", fs::copy_options::overwrite_existing);
            }
            ++sample;
        }
        ASSERT_TRUE(timeline_s) << "the timeline was never drawn: " << frame;
        ASSERT_TRUE(waveform_s) << "the waveform was never drawn: " << frame;
        std::cout << "[ window    ] first visit to the sequencer: timeline after " << *timeline_s << " s, waveform after "
                  << *waveform_s << " s (" << sample << " screenshots)\n";
        EXPECT_LT(timeline_sample, waveform_sample) << "the timeline came with the waveform, not before it: timeline after "
                                                    << *timeline_s << " s, waveform after " << *waveform_s << " s";
    }

    {
        // A restart keeps the process and starts over: a new bridge, a new token.
        Studio studio(root / "two", display, {}, true);
        ASSERT_NE(studio.announced.port, 0);
        e2e::IpcConnection ipc(studio.announced);
        ASSERT_TRUE(ipc.client);
        ASSERT_TRUE(ipc.client->send_text(R"({"t":"invoke","id":99,"cmd":"plugin:process|restart","args":{}})"));
        auto line = e2e::read_line(studio.child.out, 60s);
        ASSERT_TRUE(line) << "no second LUMAVANT_IPC line";
        e2e::Announcement again = e2e::parse_announcement(*line);
        EXPECT_NE(again.port, 0) << *line;
        EXPECT_NE(again.token, studio.announced.token);
        EXPECT_TRUE(still_running(studio.child.pid));
        // The new image holds no socket of the old one: the old connection is gone.
        auto after = ipc.client->read(10s);
        EXPECT_TRUE(!after || after->kind == http::WebSocketMessage::Closed);
        e2e::IpcConnection second(again);
        EXPECT_EQ(second.ok("plugin:app|version"), json::Value("1.0.13"));
    }

    fs::remove_all(root);
}

}  // namespace
}  // namespace lumavant
