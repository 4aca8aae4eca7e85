/*
 * Both helpers record a test failure and still return something usable, so the calling test goes
 * on to its own checks after a bad parse or a reply that unexpectedly succeeded.
 */
#pragma once
// Small helpers shared by the command tests' harnesses.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "json/reader.h"
#include "json/value.h"

namespace lumavant::commands::testing {

inline json::Value parse(std::string_view text) {
    json::Value value;
    json::Reader reader(text);
    EXPECT_TRUE(reader.read_value(value)) << text;
    return value;
}

inline std::string error_of(const Reply& reply) {
    EXPECT_FALSE(reply.ok);
    // The error text is the reply's value itself; a value of another kind yields a marker that no
    // expected message matches.
    const std::string* text = reply.value.get_string();
    return text ? *text : std::string("(not a text)");
}

}  // namespace lumavant::commands::testing
