/*
 * Checks hashing, hex text, random bytes and constant-time comparison by fixed examples, then
 * thread names and priority from inside real threads. The thread tests share one pattern: the
 * thread's body stores what it saw in locals of the test, and the test reads them only after join,
 * which orders the reads after the writes.
 */
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "util/crypto.h"
#include "util/thread.h"

using namespace lumavant::util;

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Hex, EncodesLowerAndDecodesBothCases) {
    std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(hex_encode(std::span<const std::uint8_t>(bytes)), "000fa5ff");
    EXPECT_EQ(*hex_decode("000FA5ff"), bytes);
    // Three digits leave half a byte over and z is no hex digit, so both fail; empty text is valid
    // and gives no bytes.
    EXPECT_FALSE(hex_decode("abc"));
    EXPECT_FALSE(hex_decode("zz"));
    EXPECT_TRUE(hex_decode("")->empty());
}

TEST(RandomBytes, GivesRequestedCountAndVaries) {
    auto a = random_bytes(32);
    auto b = random_bytes(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    // Two honest draws of 32 bytes agree with a chance of 1 in 2^256.
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(random_bytes(0)->empty());
}

TEST(ConstantTimeEqual, ComparesWholeTexts) {
    EXPECT_TRUE(constant_time_equal("", ""));
    EXPECT_TRUE(constant_time_equal("token", "token"));
    EXPECT_FALSE(constant_time_equal("token", "tokeN"));
    EXPECT_FALSE(constant_time_equal("token", "token2"));
    EXPECT_FALSE(constant_time_equal("", "x"));
}

TEST(NamedThread, NameIsSeenInsideAndBySystem) {
    std::string inside, kernel_name, unnamed;
    Result<std::thread> thread = spawn_named_thread("render-loop", [&] {
        inside = current_thread_name();
        // Linux keeps at most 15 bytes and a NUL for a thread's name; the 11 of render-loop fit.
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        kernel_name = buffer;
    });
    ASSERT_TRUE(thread);
    thread->join();
    EXPECT_EQ(inside, "render-loop");
    EXPECT_EQ(kernel_name, "render-loop");

    std::thread plain([&] { unnamed = current_thread_name(); });
    plain.join();
    EXPECT_EQ(unnamed, "<unnamed>");
    EXPECT_EQ(current_thread_name(), "main");
}

TEST(NamedThread, LongNameIsKeptWholeForUs) {
    std::string inside;
    // These 25 characters exceed the system's 15, so current_thread_name cannot get the whole name
    // from there.
    auto thread = spawn_named_thread("a-rather-long-thread-name", [&] { inside = current_thread_name(); });
    ASSERT_TRUE(thread);
    thread->join();
    EXPECT_EQ(inside, "a-rather-long-thread-name");
}

TEST(ThreadPriority, RaisedWhereAllowedAndLeftAsItWasOtherwise) {
    // Whatever the system allows, the call says what it did and the thread's scheduling agrees.
    Result<std::string> raised = err("not run");
    // No scheduling policy is -1, so a body that never stored one fails the policy checks below.
    int policy = -1;
    int nice_value = 0;
    auto thread = spawn_named_thread("priority-probe", [&] {
        errno = 0;
        int before = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
        raised = raise_current_thread_priority();
        sched_param param{};
        ::pthread_getschedparam(::pthread_self(), &policy, &param);
        // On Linux a nice value belongs to a single thread, hence the thread id. The difference
        // lets the test program start at any nice value: 5 before and 5 after give 0, no change.
        nice_value = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))) - before;
    });
    ASSERT_TRUE(thread);
    thread->join();
    if (!raised) {
        EXPECT_FALSE(raised.error().empty());
        EXPECT_EQ(policy, SCHED_OTHER);
        EXPECT_EQ(nice_value, 0);
    } else if (raised->starts_with("real-time priority ")) {
        EXPECT_EQ(policy, SCHED_RR);
    } else {
        EXPECT_TRUE(raised->starts_with("nice -")) << *raised;
        EXPECT_EQ(policy, SCHED_OTHER);
        EXPECT_LT(nice_value, 0);
    }
}
