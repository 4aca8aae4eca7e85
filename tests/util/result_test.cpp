/*
 * Checks the type that holds either a value or an error text, its form without a value, and
 * first_error, which picks one failure out of several results. Failures must keep their text
 * through copies, moves and assignments, and success must stay small.
 */
#include "util/result.h"

#include <gtest/gtest.h>

using lumavant::util::Result;

TEST(Result, HoldsValueOrError) {
    Result<int> good = 7;
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, 7);
    Result<int> bad = lumavant::util::err("kaputt");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "kaputt");
    EXPECT_EQ(bad.value_or(3), 3);
    lumavant::util::Status s = lumavant::util::err("x");
    EXPECT_FALSE(s);
}

// A success carries no string: a Status is a single pointer, and a failure's text survives copies,
// moves and assignments unchanged.
TEST(Result, SuccessCarriesNoStringAndFailuresKeepTheirText) {
    using lumavant::util::Status;
    // A text stored inside the object would break this size, so new members in Status do too.
    static_assert(sizeof(Status) == sizeof(void*));
    static_assert(sizeof(Result<bool>) < sizeof(std::string));

    Status failed = lumavant::util::err("missing field `id` at line 1 column 2");
    Status copy = failed;
    // After this move, copy is not read again; only the new owner's text is checked.
    Status moved = std::move(copy);
    Status assigned;
    ASSERT_TRUE(assigned);
    assigned = failed;
    for (const Status* s : {&failed, &moved, &assigned}) {
        ASSERT_FALSE(*s);
        EXPECT_EQ(s->error(), "missing field `id` at line 1 column 2");
    }
    // Assigning a success over a failure must drop the old error.
    assigned = Status();
    EXPECT_TRUE(assigned);

    Result<std::string> text = lumavant::util::err("kaputt");
    Result<std::string> text_copy = text;
    Result<std::string> text_moved = std::move(text_copy);
    EXPECT_EQ(text_moved.error(), "kaputt");
    // The object changes from error to value here; text, from which it was copied by way of
    // text_copy, still has its own error below.
    text_moved = std::string("gut");
    ASSERT_TRUE(text_moved);
    EXPECT_EQ(*text_moved, "gut");
    EXPECT_EQ(text.error(), "kaputt");
}

TEST(FirstError, TheFirstFailureInArgumentOrder) {
    using lumavant::util::err;
    using lumavant::util::first_error;
    using lumavant::util::Status;
    const Result<int> number = 7;
    const Result<std::string> text = std::string("ok");
    const Status fine;
    const Result<int> bad_number = err("number");
    const Result<std::string> bad_text = err("text");
    const Status bad_status = err("status");

    // Falsy means that no argument failed. The arguments may hold different value types.
    EXPECT_FALSE(first_error(number));
    EXPECT_FALSE(first_error(number, text, fine));
    EXPECT_EQ(first_error(bad_number)->message, "number");
    // The search goes from left to right: number is fine, bad_text is reported, and bad_status
    // after it is ignored.
    EXPECT_EQ(first_error(number, bad_text, bad_status)->message, "text");
    EXPECT_EQ(first_error(bad_status, bad_text)->message, "status");
    EXPECT_EQ(first_error(fine, text, bad_number)->message, "number");
}
