// The platform operations' own rules: dialog arguments, the save dialog's extension, which URLs the
// opener may get, a restart's switches, where the web view may go.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "json/reader.h"
#include "shell/dialog_args.h"
#include "shell/platform_plugins.h"
#include "shell/system_plugins.h"
#include "shell/window.h"

namespace lumavant::shell {
namespace {

// Turns a test's JSON text into a value. A gtest ASSERT cannot be used in a function that returns
// a value, so broken text is reported with EXPECT and the test goes on with whatever was read.
json::Value parse(std::string_view text) {
    json::Value value;
    json::Reader reader(text);
    EXPECT_TRUE(reader.read_value(value)) << text;
    return value;
}

TEST(DialogArguments, FileDialogsReadEveryKeyAndTheWrappedForm) {
    // The second text puts the same keys under "options" and leaves out "directory", so the check
    // for false below covers a given false in the first round and the default in the second.
    for (std::string_view text : {
             R"({"title":"Soundtrack laden","filters":[{"name":"Audio","extensions":["mp3","wav"]}],"defaultPath":"/tmp/a","multiple":true,"directory":false})",
             R"({"options":{"title":"Soundtrack laden","filters":[{"name":"Audio","extensions":["mp3","wav"]}],"defaultPath":"/tmp/a","multiple":true}})",
         }) {
        auto request = parse_file_dialog_args(parse(text));
        ASSERT_TRUE(request) << request.error();
        EXPECT_EQ(request->title, "Soundtrack laden");
        ASSERT_EQ(request->filters.size(), 1u);
        EXPECT_EQ(request->filters[0].name, "Audio");
        EXPECT_EQ(request->filters[0].extensions, (std::vector<std::string>{"mp3", "wav"}));
        EXPECT_EQ(request->default_path, "/tmp/a");
        EXPECT_TRUE(request->multiple);
        EXPECT_FALSE(request->directory);
    }
    // A null title counts as a missing one and is not refused as a wrong type.
    auto empty = parse_file_dialog_args(parse(R"({"title":null})"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->title, std::nullopt);
    EXPECT_TRUE(empty->filters.empty());
}

TEST(DialogArguments, WrongTypesAreRefusedWithTheirReason) {
    // The refusal names the first thing that is wrong, and one bad extension refuses the whole
    // request even with a good one beside it, as in ["", "a"]. A path part such as "../a" gets the
    // same reason as an empty name: appended to a chosen "show" it would give "show.../a", a file
    // in another folder.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"([1])", "expected an object"},
        {R"({"title":5})", "title must be a string"},
        {R"({"multiple":"yes"})", "multiple must be true or false"},
        {R"({"filters":{}})", "filters must be a list"},
        {R"({"filters":[{"name":"x"}]})", "a filter's extensions must be a list"},
        {R"({"filters":[{"name":"x","extensions":["", "a"]}]})", "an extension must be a non-empty name"},
        {R"({"filters":[{"name":"x","extensions":["../a"]}]})", "an extension must be a non-empty name"},
    };
    for (const auto& [text, why] : cases) {
        auto request = parse_file_dialog_args(parse(text));
        ASSERT_FALSE(request) << text;
        EXPECT_EQ(request.error(), "invalid dialog arguments: " + std::string(why)) << text;
    }
}

TEST(DialogArguments, ConfirmationsTakeMessageTitleAndKind) {
    auto flat = parse_confirm_args(parse(R"({"message":"Wirklich?","title":"Ungespeicherte Änderungen","kind":"warning"})"));
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->message, "Wirklich?");
    EXPECT_EQ(flat->title, "Ungespeicherte Änderungen");
    EXPECT_EQ(flat->kind, "warning");
    // Unlike in the file dialogs' wrapped form, the message stays outside "options" here; title
    // and kind come from inside it.
    auto wrapped = parse_confirm_args(parse(R"({"message":"Wirklich?","options":{"title":"T","kind":"warning"}})"));
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->message, "Wirklich?");
    EXPECT_EQ(wrapped->title, "T");
    EXPECT_EQ(wrapped->kind, "warning");
    // The kind is checked against a fixed choice, so an unknown word is refused instead of being
    // shown as a plain dialog.
    EXPECT_FALSE(parse_confirm_args(parse(R"({"message":"m","kind":"question"})")));
    EXPECT_FALSE(parse_confirm_args(parse(R"({"message":7})")));
}

// A name that already ends in an extension of one of the filters stays as it is: out.bin fits the
// second filter's second extension, and show.LUMAVANT differs in case alone. Otherwise the first
// extension of the first filter is appended, not swapped in, so show.v2 becomes show.v2.lumavant.
TEST(DialogArguments, TheSaveDialogAppendsTheFirstFilterExtension) {
    const std::vector<FileFilter> project = {{"Lumavant Projekt", {"lumavant"}}};
    const std::vector<FileFilter> exports = {{"TPM2", {"tp2"}}, {"WLED", {"fseq", "bin"}}};
    const struct {
        std::string chosen;
        const std::vector<FileFilter>* filters;
        std::string expected;
    } cases[] = {
        {"/home/u/show", &project, "/home/u/show.lumavant"},
        {"/home/u/show.lumavant", &project, "/home/u/show.lumavant"},
        {"/home/u/show.LUMAVANT", &project, "/home/u/show.LUMAVANT"},
        {"/home/u/show.v2", &project, "/home/u/show.v2.lumavant"},
        {"/home/u/out.bin", &exports, "/home/u/out.bin"},
        {"/home/u/out", &exports, "/home/u/out.tp2"},
    };
    for (const auto& c : cases) EXPECT_EQ(path_with_filter_extension(c.chosen, *c.filters), c.expected) << c.chosen;
    // Without filters there is no extension to append, and the path comes back unchanged.
    EXPECT_EQ(path_with_filter_extension("/home/u/out", {}), "/home/u/out");
}

TEST(DialogArguments, ASaveDialogStartsABareNameInTheHomeFolder) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("lv-dialog-start-" + std::to_string(::getpid()));
    fs::create_directories(root / "shows");
    // This file has to exist on disk: an open dialog preselects a file that is there, while for
    // the missing Fehlt.lumavant it gets the folder alone.
    std::ofstream(root / "shows" / "Alt.lumavant") << "{}";
    // The home folder is handed to dialog_start as text, so the expected values do not depend on
    // who runs the test.
    const std::string home = "/home/u";
    const std::string shows = (root / "shows").string();
    const std::string alt = (root / "shows" / "Alt.lumavant").string();
    using Start = std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>;
    // A save dialog splits a full path into folder and proposed name, even for a file that does
    // not exist yet, and takes an existing folder as the folder without a name. A bare name goes
    // to the home folder when saving; when opening it is dropped and no folder is set.
    const struct {
        std::optional<std::string> default_path;
        bool save;
        Start expected;  // folder, proposed name, chosen file
    } cases[] = {
        {"Neues Projekt.lumavant", true, {home, "Neues Projekt.lumavant", std::nullopt}},
        {std::nullopt, true, {home, std::nullopt, std::nullopt}},
        {shows + "/Gala.lumavant", true, {shows, "Gala.lumavant", std::nullopt}},
        {shows, true, {shows, std::nullopt, std::nullopt}},
        {alt, false, {shows, std::nullopt, alt}},
        {shows + "/Fehlt.lumavant", false, {shows, std::nullopt, std::nullopt}},
        {"Neues Projekt.lumavant", false, {std::nullopt, std::nullopt, std::nullopt}},
        {std::nullopt, false, {std::nullopt, std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        FileDialogRequest request;
        request.default_path = c.default_path;
        DialogStart start = dialog_start(request, c.save, home);
        EXPECT_EQ(Start(start.folder, start.name, start.file), c.expected) << c.default_path.value_or("<none>") << " save " << c.save;
    }
    // Without a home folder a bare name gets no folder either.
    FileDialogRequest bare;
    bare.default_path = "Show.lumavant";
    EXPECT_FALSE(dialog_start(bare, true, "").folder);
    // Reached even when a case fails, since the checks above are EXPECT and do not leave the test.
    fs::remove_all(root);
}

TEST(SystemOpener, OnlyWebAndMailAddressesWithoutControlsMayBeOpened) {
    // The scheme is compared without regard to case, and a space inside the address is no reason
    // to refuse it.
    for (std::string_view allowed : {"https://example.org/help", "http://127.0.0.1:9848/", "HTTPS://EXAMPLE.ORG",
                                     "mailto:someone@example.org", "https://example.org/a b"})
        EXPECT_TRUE(check_openable_url(allowed)) << allowed;
    const std::pair<std::string_view, std::string_view> refused[] = {
        {"file:///etc/passwd", "shell open of \"file:///etc/passwd\" not allowed"},
        {"javascript:alert(1)", "shell open of \"javascript:alert(1)\" not allowed"},
        {"-x", "shell open of \"-x\" not allowed"},
        {"", "shell open of \"\" not allowed"},
        {"https://a\nb", "shell open of \"https://a\\u000ab\" not allowed"},
        {" https://a", "shell open of \" https://a\" not allowed"},
        {"https:/a", "shell open of \"https:/a\" not allowed"},
        {"/usr/bin/xterm", "shell open of \"/usr/bin/xterm\" not allowed"},
    };
    for (const auto& [url, text] : refused) {
        auto checked = check_openable_url(url);
        ASSERT_FALSE(checked) << url;
        EXPECT_EQ(checked.error(), text);
    }
}

TEST(SystemOpener, AMissingPathIsABadArgument) {
    PluginHost host;
    register_system_plugins(host, {});
    commands::Reply answer;
    // The answer is read straight after invoke, so these operations have to reply before invoke
    // returns.
    host.invoke("plugin:shell|open", parse(R"({"path":5})"), [&](commands::Reply reply) { answer = std::move(reply); });
    EXPECT_FALSE(answer.ok);
    host.invoke("plugin:process|restart", json::Value::object(), [&](commands::Reply reply) { answer = std::move(reply); });
    EXPECT_FALSE(answer.ok);
    // The answer variable still holds a failure from the first call, so it is this text that shows
    // the restart itself has replied. No way to restart was registered, and the page gets an error
    // instead of silence.
    EXPECT_EQ(answer.value, json::Value("restart unavailable"));
}

TEST(ProcessRestart, OnlyTheSwitchesComeAgain) {
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> switches;
    } cases[] = {
        {{}, {}},
        {{"--headless", "--ipc-port", "0"}, {"--headless", "--ipc-port", "0"}},
        {{"/home/u/show.lumavant", "--ipc-port=9000"}, {"--ipc-port=9000"}},
        {{"lumavant://open?path=/x", "--headless"}, {"--headless"}},
        {{"--version", "other", "--ipc-port"}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(restart_switches(c.arguments), c.switches);
}

TEST(WindowRules, TheViewStaysOnTheBridgeOrigin) {
    const std::string origin = "http://127.0.0.1:9846";
    for (std::string_view allowed : {"http://127.0.0.1:9846/", "http://127.0.0.1:9846/index.html?x#y", "http://127.0.0.1:9846"})
        EXPECT_TRUE(navigation_allowed(allowed, origin)) << allowed;
    // The first two begin with the origin's exact text, so a bare prefix comparison would let them
    // through: what follows the origin has to end the host and port. localhost is refused because
    // the origin is compared as text, not by the machine it leads to.
    for (std::string_view refused : {"http://127.0.0.1:98460/", "http://127.0.0.1:9846.evil.org/", "file:///tmp/show.lumavant",
                                     "https://example.org/", "http://localhost:9846/", "javascript:alert(1)", ""})
        EXPECT_FALSE(navigation_allowed(refused, origin)) << refused;
    // An empty origin needs its own refusal, since an empty text is a prefix of every address.
    EXPECT_FALSE(navigation_allowed("http://127.0.0.1:9846/", ""));
}

TEST(WindowRules, TheUserScriptHandsTheConnectionToItsOriginOnly) {
    // The token contains a quote on purpose. It has to arrive in the script escaped as JSON, or it
    // would end the string literal early and break the script.
    std::string script = ipc_user_script("http://127.0.0.1:9846", "ab\"cd");
    EXPECT_NE(script.find(R"(window.location.origin !== "http://127.0.0.1:9846")"), std::string::npos) << script;
    EXPECT_NE(script.find(R"({"token":"ab\"cd","window":"main"})"), std::string::npos) << script;
    EXPECT_NE(script.find("__LUMAVANT_IPC__"), std::string::npos);
}

TEST(HeadlessPlugins, WindowOperationsCheckTheirArguments) {
    PluginHost host;
    register_headless_plugins(host, std::nullopt);
    // Sends one operation through the host and returns its reply, which relies on the reply coming
    // before invoke returns.
    auto call = [&](std::string_view cmd, std::string_view args) {
        commands::Reply answer;
        host.invoke(cmd, parse(args), [&](commands::Reply reply) { answer = std::move(reply); });
        return answer;
    };
    EXPECT_TRUE(call("plugin:window|set_title", R"({"label":"main","title":"Show"})").ok);
    // The title is also accepted under the key "value"; when both are missing, the error speaks of
    // "title".
    EXPECT_TRUE(call("plugin:window|set_title", R"({"label":"main","value":"Show"})").ok);
    EXPECT_EQ(call("plugin:window|set_title", R"({"label":"main"})").value,
              json::Value("invalid window arguments: title must be a string"));
    // The one window here is "main", so another label is an error even for an operation that has
    // no real window to act on.
    EXPECT_EQ(call("plugin:window|destroy", R"({"label":"settings"})").value, json::Value("window not found: settings"));
    EXPECT_EQ(call("plugin:dialog|open", R"({"filters":3})").value,
              json::Value("invalid dialog arguments: filters must be a list"));
    auto cancelled = call("plugin:dialog|confirm", R"({"message":"m"})");
    EXPECT_TRUE(cancelled.ok);
    EXPECT_EQ(cancelled.value, json::Value(false));
}

// The page learns the maker's addresses from the running program: the environment over the build's
// (empty) values, an empty one meaning "no such link".
TEST(HeadlessPlugins, TheMakerLinksComeFromTheSettings) {
    // Each call registers a fresh host, so the environment as it stands at that moment counts,
    // whether it is read at registration or on the call.
    auto links = [] {
        PluginHost host;
        register_headless_plugins(host, std::nullopt);
        json::Value answer;
        host.invoke("plugin:app|maker_links", parse("{}"), [&](commands::Reply reply) {
            EXPECT_TRUE(reply.ok);
            answer = std::move(reply.value);
        });
        return answer;
    };
    // Values from the tester's own environment would otherwise end up in the expected answers.
    for (const char* name : {"LUMAVANT_WEBSITE_URL", "LUMAVANT_HELP_URL", "LUMAVANT_SUPPORT_EMAIL"}) ::unsetenv(name);
    ::setenv("LUMAVANT_UPDATE_ENDPOINT", "", 1);
    ::setenv("LUMAVANT_UPDATE_PUBKEY", "", 1);
    EXPECT_EQ(links(), parse(R"({"website":"","help":"","support":"","updateServer":""})"));
    ::setenv("LUMAVANT_WEBSITE_URL", "https://lumavant.test/", 1);
    ::setenv("LUMAVANT_SUPPORT_EMAIL", "help@lumavant.test", 1);
    // The privacy tab names the update server only where the build checks for updates: an
    // endpoint without a key asks nobody.
    ::setenv("LUMAVANT_UPDATE_ENDPOINT", "https://updates.lumavant.test/{{target}}/{{arch}}/{{current_version}}", 1);
    EXPECT_EQ(links(), parse(R"({"website":"https://lumavant.test/","help":"","support":"help@lumavant.test","updateServer":""})"));
    ::setenv("LUMAVANT_UPDATE_PUBKEY", "a2V5", 1);
    // With endpoint and key both set, the server appears as its bare host: scheme, path and the
    // {{...}} placeholders are left out.
    EXPECT_EQ(links(), parse(R"({"website":"https://lumavant.test/","help":"","support":"help@lumavant.test","updateServer":"updates.lumavant.test"})"));
    // The environment belongs to the whole process, so values left behind would reach the tests
    // that run after this one.
    for (const char* name : {"LUMAVANT_WEBSITE_URL", "LUMAVANT_HELP_URL", "LUMAVANT_SUPPORT_EMAIL",
                             "LUMAVANT_UPDATE_ENDPOINT", "LUMAVANT_UPDATE_PUBKEY"})
        ::unsetenv(name);
}

// Without the window and without scripted answers no file dialog can be shown: an error, never
// the null of a cancelled dialog. A confirmation still answers as declined.
TEST(HeadlessPlugins, FileDialogsFailWithoutTheWindow) {
    PluginHost host;
    std::vector<std::string> heard;
    register_headless_plugins(host, std::nullopt, [&](const std::string& path) { heard.push_back(path); });
    for (const char* cmd : {"plugin:dialog|open", "plugin:dialog|save"}) {
        commands::Reply answer;
        host.invoke(cmd, parse("{}"), [&](commands::Reply reply) { answer = std::move(reply); });
        EXPECT_FALSE(answer.ok) << cmd;
        EXPECT_EQ(answer.value, json::Value("Dateidialoge gibt es nur im Studiofenster")) << cmd;
    }
    // A failed dialog has no path to report, so the hook stays silent.
    EXPECT_TRUE(heard.empty());
    commands::Reply confirmed;
    host.invoke("plugin:dialog|confirm", parse(R"({"message":"m"})"), [&](commands::Reply reply) { confirmed = std::move(reply); });
    EXPECT_TRUE(confirmed.ok);
    EXPECT_EQ(confirmed.value, json::Value(false));
}

// The hook hears what an open dialog answers, and only that: no save answer, no cancellation.
TEST(HeadlessPlugins, TheHookHearsEveryPathAnOpenDialogAnswers) {
    const std::filesystem::path answers =
        std::filesystem::temp_directory_path() / ("lv-dialogs-" + std::to_string(::getpid()) + ".jsonl");
    {
        std::ofstream out(answers);
        // One JSON value per line, used up in order by open and save dialogs alike. The calls
        // below get a.wav for open, b.scn for save, null for open, which is a cancelled dialog,
        // and c.mp3 for open.
        out << "\"/music/a.wav\"\n\"/shows/b.scn\"\nnull\n\"/music/c.mp3\"\n";
    }
    PluginHost host;
    std::vector<std::string> heard;
    register_headless_plugins(host, answers, [&](const std::string& path) { heard.push_back(path); });
    std::vector<json::Value> answered;
    for (const char* cmd : {"plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|open", "plugin:dialog|open"}) {
        host.invoke(cmd, parse("{}"), [&](commands::Reply reply) { answered.push_back(reply.value); });
    }
    // b.scn is missing because a save dialog answered it, and the null because it names no path.
    EXPECT_EQ(heard, (std::vector<std::string>{"/music/a.wav", "/music/c.mp3"}));
    // The cancelled dialog still replies, with a null value in its place in the order.
    EXPECT_EQ(answered, (std::vector<json::Value>{json::Value("/music/a.wav"), json::Value("/shows/b.scn"), json::Value(),
                                                  json::Value("/music/c.mp3")}));
    std::filesystem::remove(answers);
}

}  // namespace
}  // namespace lumavant::shell
