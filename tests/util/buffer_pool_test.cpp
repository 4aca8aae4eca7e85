#include "util/buffer_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

using lumavant::util::BufferPool;
using lumavant::util::PooledBuffer;

TEST(BufferPool, ADroppedBufferIsTakenAgainWithItsStorage) {
    auto pool = BufferPool::create(2);
    const std::uint8_t* storage = nullptr;
    {
        PooledBuffer first = pool->take(4096);
        ASSERT_EQ(first.size(), 4096u);
        EXPECT_EQ(first.data()[4095], 0);  // a new buffer is zeroed
        first.data()[10] = 7;
        storage = first.data();
        EXPECT_EQ(pool->kept(), 0u);
    }
    EXPECT_EQ(pool->kept(), 1u);

    // The same pages again, as they were left; a smaller size shrinks, a larger one zeroes only the growth.
    PooledBuffer again = pool->take(100);
    EXPECT_EQ(again.data(), storage);
    EXPECT_EQ(again.size(), 100u);
    EXPECT_EQ(again.data()[10], 7);
    EXPECT_EQ(pool->kept(), 0u);

    // Moving hands the storage over; the moved-from buffer gives nothing back.
    PooledBuffer moved = std::move(again);
    EXPECT_EQ(moved.data(), storage);
    again = PooledBuffer();
    EXPECT_EQ(pool->kept(), 0u);
    moved = pool->take(8);  // reassigning gives the old storage back first
    EXPECT_EQ(pool->kept(), 1u);
}

TEST(BufferPool, KeepsNoMoreThanItsLimitAndNothingOnceGone) {
    auto pool = BufferPool::create(2);
    {
        std::vector<PooledBuffer> three;
        for (int i = 0; i < 3; ++i) three.push_back(pool->take(64));
    }
    EXPECT_EQ(pool->kept(), 2u);

    // A buffer that outlives its pool is freed when dropped; a released one leaves the pool for good.
    PooledBuffer orphan = pool->take(64);
    PooledBuffer released = pool->take(64);
    std::vector<std::uint8_t> plain = std::move(released).release();
    EXPECT_EQ(plain.size(), 64u);
    pool.reset();
    orphan = PooledBuffer();

    // A buffer made from a plain vector owns it and has no pool.
    PooledBuffer owned(std::vector<std::uint8_t>{1, 2, 3});
    EXPECT_EQ(owned.size(), 3u);
    EXPECT_EQ(owned.bytes()[2], 3);
}

TEST(BufferPool, BuffersTakenAndDroppedOnManyThreadsStayWhole) {
    auto pool = BufferPool::create(3);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&pool, t] {
            for (int i = 0; i < 2000; ++i) {
                PooledBuffer buffer = pool->take(256 + static_cast<std::size_t>(i % 3));
                std::fill_n(buffer.data(), buffer.size(), static_cast<std::uint8_t>(t));
                for (std::size_t k = 0; k < buffer.size(); ++k) ASSERT_EQ(buffer.data()[k], t);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_LE(pool->kept(), 3u);
}
