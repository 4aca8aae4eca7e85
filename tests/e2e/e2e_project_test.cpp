// The project, script library and preset commands through the real program and its IPC bridge:
// `lumavant-studio --headless --ipc-port 0` with its own data and runtime folders. The program runs
// the ArtPoll responder, so the scenario runs inside a private network namespace that the test makes
// itself; nothing leaves the machine.
//
// The tests run as root, so a folder's permissions cannot make a save fail. The program is started
// with a file-size limit (and SIGXFSZ ignored, so a write past it fails with EFBIG) and one save is
// sent that is larger than the limit; another goes to a path whose parent is a regular file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/client.h"
#include "json/reader.h"
#include "json/writer.h"
#include "model/preset.h"
#include "model/project.h"
#include "model/script_library.h"
#include "support/e2e_studio.h"
#include "util/fs.h"

namespace lumavant {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kInsideMarker = "LUMAVANT_E2E_PROJECT_INSIDE";
constexpr std::size_t kFileSizeLimit = 4 << 20;
constexpr const char* kUuidPattern = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
constexpr const char* kRfc3339Pattern = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)";

// ---- the program as a child process ----

using e2e::Child;
using e2e::read_line;
using e2e::spawn;
using e2e::wait_for;

json::Value parse(const std::string& text) {
    json::Value value;
    json::Reader reader(text);
    EXPECT_TRUE(reader.read_value(value)) << text.substr(0, 200);
    return value;
}

std::string file_text(const fs::path& path) {
    auto text = util::read_file(path);
    return text ? *text : "<" + text.error() + ">";
}

// ---- one IPC connection: invokes and their replies; events on the way are skipped ----

class Connection {
public:
    explicit Connection(http::WebSocketClient& client) : client_(client) {}

    json::Value invoke(const std::string& cmd, json::Value args = json::Value::object()) {
        std::uint64_t id = next_id_++;
        json::Value frame = json::Value::object({{"t", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
        EXPECT_TRUE(client_.send_text(json::to_compact(frame)));
        for (;;) {
            auto text = client_.read_text();
            if (!text) {
                ADD_FAILURE() << cmd << ": " << text.error();
                return {};
            }
            json::Value message = parse(*text);
            if (message["t"] == json::Value("reply") && message["id"] == json::Value(id)) return message;
        }
    }

    // The value of a successful call; a failure fails the test.
    json::Value ok(const std::string& cmd, json::Value args = json::Value::object()) {
        json::Value reply = invoke(cmd, std::move(args));
        EXPECT_EQ(reply["ok"], json::Value(true)) << cmd << ": " << json::to_compact(reply);
        return reply["value"];
    }

    // The error text of a failed call; a success fails the test.
    std::string error(const std::string& cmd, json::Value args) {
        json::Value reply = invoke(cmd, std::move(args));
        EXPECT_EQ(reply["ok"], json::Value(false)) << cmd;
        const std::string* text = reply["error"].get_string();
        return text ? *text : std::string("(no error text)");
    }

private:
    http::WebSocketClient& client_;
    std::uint64_t next_id_ = 1;
};

std::string project_text(const std::string& name, std::string_view more = "") {
    return R"({"format_version": 1, "metadata": {"name": ")" + name +
           R"(", "created_at": "2024-05-01T10:00:00+00:00", "saved_at": "2024-05-01T10:00:00+00:00",)"
           R"( "studio_version": "1.0.13"})" +
           std::string(more) + "}";
}

TEST(ProjectEndToEnd, HeadlessStudioInAPrivateNetwork) {
    e2e::InsideRun run = e2e::run_inside_private_network("ProjectEndToEndInside.*", kInsideMarker, 240s);
    if (!run.available) GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

TEST(ProjectEndToEndInside, Scenario) {
    if (!std::getenv(kInsideMarker)) GTEST_SKIP() << "runs inside the private network of ProjectEndToEnd";
    Child lo = spawn({"ip", "link", "set", "lo", "up"}, {}, false);
    ASSERT_EQ(wait_for(lo.pid, 30s), 0) << "ip link set lo up";

    fs::path root = fs::path("/tmp") / ("lv-e2e-project-" + std::to_string(::getpid()));
    const fs::path data = root / "data";
    fs::create_directories(data);
    fs::create_directories(root / "xdg");
    // A presets file of the first version, waiting for its first load.
    std::ofstream(data / "voreinstellungen.json") << R"({"version": 1, "voreinstellungen": [
      {"id": "alt-1", "name": "Alt", "description": "d", "effekt_definition_json": "{\"a\":1}",
       "parameter_json": "{}", "color": "#00ff00", "created_at": "2024-01-01T00:00:00+00:00",
       "updated_at": "2024-01-02T00:00:00+00:00"}]})";
    std::vector<std::string> env = {"LUMAVANT_DATA_DIR=" + data.string(), "XDG_RUNTIME_DIR=" + (root / "xdg").string()};
    std::string studio = std::string(LUMAVANT_BINARY_DIR) + "/lumavant-studio";
    ASSERT_TRUE(fs::exists(studio)) << studio << " is not built";

    // SIGXFSZ stays ignored through both execs; the limit holds for every file the program writes.
    Child app = spawn({"sh", "-c", "trap '' XFSZ; exec prlimit --fsize=" + std::to_string(kFileSizeLimit) + " \"$@\"",
                       "sh", studio, "--headless", "--ipc-port", "0"},
                      env, true);
    ASSERT_GT(app.pid, 0);
    auto line = read_line(app.out, 60s);
    ASSERT_TRUE(line) << "no LUMAVANT_IPC line";
    std::istringstream words(*line);
    std::string tag, url, token;
    words >> tag >> url >> token;
    ASSERT_EQ(tag, "LUMAVANT_IPC");
    std::uint16_t port = static_cast<std::uint16_t>(std::stoi(url.substr(17)));

    http::WebSocketClient::Options options;
    options.target = "/ipc";
    options.host = "127.0.0.1:" + std::to_string(port);
    options.subprotocols = {"lumavant-ipc.v1", "auth." + token};
    auto outcome = http::WebSocketClient::connect("127.0.0.1", port, options);
    ASSERT_TRUE(outcome.client) << outcome.error;
    Connection ipc(*outcome.client);

    // Save: the unknown top-level key is dropped and "saved_at" is the time of the save.
    const fs::path show = root / "show.lumavant";
    const std::string sent = project_text("Show", R"(, "zukunft": {"x": 1}, "target_fps": 30)");
    EXPECT_TRUE(ipc.ok("save_project", json::Value::object({{"projectJson", sent}, {"path", show.string()}})).is_null());
    const std::string saved = file_text(show);
    EXPECT_EQ(saved.find("zukunft"), std::string::npos) << saved;
    auto project = model::parse_project_file(saved);
    ASSERT_TRUE(project) << project.error();
    EXPECT_NE(project->metadata.saved_at, "2024-05-01T10:00:00+00:00");
    EXPECT_TRUE(std::regex_match(project->metadata.saved_at, std::regex(kRfc3339Pattern))) << project->metadata.saved_at;
    EXPECT_EQ(project->metadata.created_at, "2024-05-01T10:00:00+00:00");
    EXPECT_EQ(project->target_fps, 30u);

    // Load it back: the file's own text.
    EXPECT_EQ(ipc.ok("load_project", json::Value::object({{"path", show.string()}})), json::Value(saved));

    // The live slots that ran are kept: two entries, whole and in order, through save and open.
    const fs::path live = root / "live.lumavant";
    const std::string slots =
        R"([{"slot_id": "slot-12", "effect_id": "regenbogen", "target_fixture_ids": null,)"
        R"( "parameter_values": {"geschwindigkeit": {"Float": 0.25}}},)"
        R"( {"slot_id": "lua-13", "effect_id": "lua", "target_fixture_ids": ["f-1", "f-2"],)"
        R"( "parameter_values": {"farbe": {"Color": {"r": 0.1, "g": 0.2, "b": 0.3, "a": 1.0}}}, "quelle": "x"}])";
    const std::string with_slots = project_text("Live", R"(, "effect": {"active_effect_id": null, "active_slots": )" +
                                                            slots + "}");
    EXPECT_TRUE(ipc.ok("save_project", json::Value::object({{"projectJson", with_slots}, {"path", live.string()}}))
                    .is_null());
    json::Value opened = ipc.ok("load_project", json::Value::object({{"path", live.string()}}));
    ASSERT_TRUE(opened.is_string());
    json::Value kept = parse(opened.as_string())["effect"]["active_slots"];
    json::Value expected_slots = parse(slots);
    ASSERT_EQ(kept.size(), 2u) << opened.as_string();
    EXPECT_EQ(kept, expected_slots);
    EXPECT_EQ(kept[0]["slot_id"], json::Value("slot-12"));
    EXPECT_EQ(kept[1]["slot_id"], json::Value("lua-13"));

    // A newer format is refused.
    const fs::path newer = root / "newer.lumavant";
    std::ofstream(newer) << R"({"format_version": 2, "metadata": {"name": "n", "created_at": "c", "saved_at": "s",)"
                            R"( "studio_version": "9"}})";
    EXPECT_EQ(ipc.error("load_project", json::Value::object({{"path", newer.string()}})),
              "Nicht unterstuetzte Format-Version: 2. Maximal unterstuetzt: 1");

    // The version-1 presets file migrates to version 2.
    json::Value presets = parse(ipc.ok("load_presets").as_string());
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0]["id"], json::Value("alt-1"));
    EXPECT_EQ(presets[0]["slots_json"],
              json::Value(R"([{"effekt_definition":{"a":1},"parameter":{},"target_fixture_ids":null}])"));
    EXPECT_TRUE(presets[0]["sequence_json"].is_null());
    auto collection = model::read_preset_collection(file_text(data / "voreinstellungen.json"));
    ASSERT_TRUE(collection) << collection.error();
    EXPECT_EQ(collection->version, 2u);
    ASSERT_EQ(collection->voreinstellungen.size(), 1u);
    EXPECT_EQ(collection->voreinstellungen[0].slots_json,
              R"([{"effekt_definition":{"a":1},"parameter":{},"target_fixture_ids":null}])");

    // The first script saved creates the library with version 1.
    EXPECT_FALSE(fs::exists(data / "skript_bibliothek.json"));
    json::Value id = ipc.ok("save_script_to_library", json::Value::object({{"name", "Welle"},
                                                                           {"description", ""},
                                                                           {"sourceCode", "function render() end"},
                                                                           {"parameterJson", "[]"}}));
    ASSERT_TRUE(id.is_string());
    EXPECT_TRUE(std::regex_match(id.as_string(), std::regex(kUuidPattern))) << id.as_string();
    auto library = model::read_script_library(file_text(data / "skript_bibliothek.json"));
    ASSERT_TRUE(library) << library.error();
    EXPECT_EQ(library->version, 1u);
    ASSERT_EQ(library->skripte.size(), 1u);
    EXPECT_EQ(library->skripte[0].id, id.as_string());
    EXPECT_EQ(library->skripte[0].created_at, library->skripte[0].updated_at);
    EXPECT_TRUE(std::regex_match(library->skripte[0].created_at, std::regex(kRfc3339Pattern)));

    // Saves that cannot be written report it and leave the previous file.
    std::string refused = ipc.error(
        "save_project", json::Value::object({{"projectJson", sent}, {"path", (show / "inner.lumavant").string()}}));
    EXPECT_EQ(refused.rfind("Datei konnte nicht geschrieben werden: ", 0), 0u) << refused;
    const std::string too_large = project_text(std::string(kFileSizeLimit + 1024, 'x'));
    refused = ipc.error("save_project", json::Value::object({{"projectJson", too_large}, {"path", show.string()}}));
    EXPECT_EQ(refused.rfind("Datei konnte nicht geschrieben werden: ", 0), 0u) << refused;
    EXPECT_EQ(file_text(show), saved);
    // A project that opening would refuse is not written, and the reply says why in opening's words.
    const std::string long_label = project_text(
        "Show", R"(, "sequences": [{"id": "q", "label": ")" + std::string(1025, 'x') +
                    R"(", "duration_ms": 1, "segments": [], "loop_active": false}])");
    EXPECT_EQ(ipc.error("save_project", json::Value::object({{"projectJson", long_label}, {"path", show.string()}})),
              "Ungueltige Projektdatei: Sequenz zu gross: sequences[0].label hat 1025 Zeichen, erlaubt sind hoechstens 1024");
    EXPECT_EQ(file_text(show), saved);
    EXPECT_TRUE(ipc.ok("load_project", json::Value::object({{"path", show.string()}})) == json::Value(saved));
    const std::string library_before = file_text(data / "skript_bibliothek.json");
    refused = ipc.error("save_script_to_library", json::Value::object({{"name", "Gross"},
                                                                       {"description", ""},
                                                                       {"sourceCode", std::string(kFileSizeLimit, '-')},
                                                                       {"parameterJson", "[]"}}));
    EXPECT_EQ(refused.rfind("Bibliothek konnte nicht geschrieben werden: ", 0), 0u) << refused;
    EXPECT_EQ(file_text(data / "skript_bibliothek.json"), library_before);
    for (const fs::path& folder : {root, data}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            EXPECT_NE(entry.path().filename().string().front(), '.') << "left behind: " << entry.path();
        }
    }

    outcome.client->close();
    ::kill(app.pid, SIGTERM);
    EXPECT_EQ(wait_for(app.pid, 30s), 0);
    ::close(app.out);
    fs::remove_all(root);
}

}  // namespace
}  // namespace lumavant
