#include "commands/command_request.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/reader.h"

namespace lumavant::commands {
namespace {

json::Value parse(std::string_view text) {
    json::Value value;
    json::Reader reader(text);
    EXPECT_TRUE(reader.read_value(value)) << text;
    return value;
}

Invocation invocation(std::string command, std::string_view args) {
    Invocation inv;
    inv.command = std::move(command);
    inv.args = parse(args);
    return inv;
}

template <class T>
std::string error_of(const util::Result<T>& result) {
    return result ? std::string("(ok)") : result.error();
}

TEST(Args, MissingWrongAndBytesTexts) {
    auto app = std::make_shared<state::Application>(state::Application::Hooks{});
    struct Case {
        std::string body;
        bool bytes = false;
        std::string error;
    };
    const std::string prefix = "invalid args `port` for command `add_device`: ";
    const std::vector<Case> cases = {
        {R"({"port":80})", false, "(ok)"},
        {R"({})", false, prefix + "command add_device missing required key port"},
        {R"([80])", false, prefix + "command add_device missing required key port"},
        {R"("text")", false, prefix + "command add_device missing required key port"},
        {R"({"port":70000})", false, prefix + "invalid value: integer `70000`, expected u16"},
        {R"({"port":-1})", false, prefix + "invalid value: integer `-1`, expected u16"},
        {R"({"port":"80"})", false, prefix + "invalid type: string \"80\", expected u16"},
        {R"({"port":null})", false, prefix + "invalid type: null, expected u16"},
        {R"({"port":80})", true,
         prefix + "command add_device expected a value for key port but the IPC call used a bytes payload"},
    };
    for (const Case& c : cases) {
        Invocation inv = invocation("add_device", c.body);
        if (c.bytes) inv.bytes_payload = std::string("\x01\x02");
        CommandRequest request(inv, app);
        EXPECT_EQ(error_of(request.u16("port")), c.error) << c.body;
    }
}

TEST(Args, OptionalArgumentsAreNoneWhenMissingNullOrNotInAnObject) {
    auto app = std::make_shared<state::Application>(state::Application::Hooks{});
    struct Case {
        std::string body;
        bool bytes = false;
        std::string outcome;  // "none", "list:<n>", or the error
    };
    const std::string prefix = "invalid args `targetFixtureIds` for command `start_effect`: ";
    const std::vector<Case> cases = {
        {R"({})", false, "none"},
        {R"({"targetFixtureIds":null})", false, "none"},
        {R"([1,2])", false, "none"},
        {R"(null)", false, "none"},
        {R"({"targetFixtureIds":[]})", false, "list:0"},
        {R"({"targetFixtureIds":["a","b"]})", false, "list:2"},
        {R"({"targetFixtureIds":5})", false, prefix + "invalid type: integer `5`, expected a sequence"},
        {R"({"targetFixtureIds":["a",1]})", false, prefix + "invalid type: integer `1`, expected a string"},
        {R"({})", true,
         prefix + "command start_effect expected a value for key targetFixtureIds but the IPC call used a bytes payload"},
    };
    for (const Case& c : cases) {
        Invocation inv = invocation("start_effect", c.body);
        if (c.bytes) inv.bytes_payload = std::string("x");
        CommandRequest request(inv, app);
        auto list = request.optional_string_list("targetFixtureIds");
        std::string outcome = !list ? list.error() : (!*list ? "none" : "list:" + std::to_string((*list)->size()));
        EXPECT_EQ(outcome, c.outcome) << c.body;
    }
}

TEST(Args, TheFirstFailingArgumentInReadingOrderIsReported) {
    auto app = std::make_shared<state::Application>(state::Application::Hooks{});
    Invocation inv = invocation("add_device", R"({"name":"A","port":70000})");
    CommandRequest request(inv, app);
    EXPECT_TRUE(request.text("name"));
    EXPECT_EQ(error_of(request.text("ip")),
              "invalid args `ip` for command `add_device`: command add_device missing required key ip");
}

TEST(Args, TypedReaders) {
    auto app = std::make_shared<state::Application>(state::Application::Hooks{});
    Invocation inv = invocation("x", R"({"b":true,"f":0.3,"i":-5,"n":3,"big":18446744073709551615,
        "order":[2,1,0],"badorder":[256],"s":"t","obj":{"a":1},"arr":[1]})");
    CommandRequest request(inv, app);
    EXPECT_EQ(request.boolean("b").value_or(false), true);
    EXPECT_EQ(request.f32("f").value_or(0), 0.3f);
    EXPECT_EQ(request.f32("n").value_or(0), 3.0f);
    EXPECT_EQ(request.i32("i").value_or(0), -5);
    EXPECT_EQ(request.u64("big").value_or(0), 18446744073709551615ull);
    EXPECT_EQ(error_of(request.u32("big")),
              "invalid args `big` for command `x`: invalid value: integer `18446744073709551615`, expected u32");
    EXPECT_EQ(request.optional_u8_list("order").value_or(std::nullopt), (std::vector<std::uint8_t>{2, 1, 0}));
    EXPECT_EQ(error_of(request.optional_u8_list("badorder")),
              "invalid args `badorder` for command `x`: invalid value: integer `256`, expected u8");
    EXPECT_EQ(error_of(request.f32("s")), "invalid args `s` for command `x`: invalid type: string \"t\", expected f32");
    EXPECT_TRUE(request.object("obj"));
    EXPECT_EQ(error_of(request.object("arr")), "invalid args `arr` for command `x`: invalid type: sequence, expected a map");
    EXPECT_EQ(request.optional_text("missing").value_or("?"), std::nullopt);
    EXPECT_EQ(error_of(request.channel("s")),
              "invalid args `s` for command `x`: invalid channel reference `t`, expected __CHANNEL__:<id>");
    EXPECT_EQ(error_of(request.state()),
              "state not managed for field `zustand` on command `x`. You must call `.manage()` before using this "
              "command");
}

}  // namespace
}  // namespace lumavant::commands
