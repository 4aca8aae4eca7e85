#pragma once
// Byte buffers that go back to where they came from. A producer that sends a large message again and
// again (the LED preview: megabytes every few frames) takes its buffer from a BufferPool; whoever
// holds the PooledBuffer last (a sink that drops it, a send queue that wrote it or replaced it with a
// newer one) gives the storage back by destroying it, on whatever thread that is. The next take then
// reuses pages that are already mapped and touched, instead of a fresh allocation that the kernel
// fills page by page with faults.
//
//   auto pool = util::BufferPool::create(4);
//   util::PooledBuffer frame = pool->take(bytes);   // contents unspecified: write every byte
//   fill(frame.data(), frame.size());
//   sink.send(std::move(frame));                    // comes back when the sink is done with it
//
// Neither take() nor the give-back ever waits: both only try the pool's lock, and when another
// thread holds it, take() allocates and the give-back frees, as if there were no pool. So a
// real-time thread may take and drop buffers. The pool keeps at most `max_kept` buffers; they are
// freed with the pool, and a buffer that outlives its pool is freed when it is dropped. A PooledBuffer made from a plain vector has no pool and is
// simply owned.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace lumavant::util {

class BufferPool;

class PooledBuffer {
public:
    PooledBuffer() = default;
    // Owns `bytes`, with no pool to go back to.
    explicit PooledBuffer(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    PooledBuffer(PooledBuffer&& other) noexcept = default;
    PooledBuffer& operator=(PooledBuffer&& other) noexcept;
    PooledBuffer(const PooledBuffer&) = delete;
    PooledBuffer& operator=(const PooledBuffer&) = delete;
    ~PooledBuffer();

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    std::span<std::uint8_t> bytes() { return bytes_; }
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    // The bytes as a plain vector, which no longer goes back to the pool.
    std::vector<std::uint8_t> release() &&;

private:
    friend class BufferPool;
    PooledBuffer(std::vector<std::uint8_t> bytes, std::weak_ptr<BufferPool> pool)
        : bytes_(std::move(bytes)), pool_(std::move(pool)) {}
    void give_back();

    std::vector<std::uint8_t> bytes_;
    std::weak_ptr<BufferPool> pool_;
};

class BufferPool : public std::enable_shared_from_this<BufferPool> {
public:
    static std::shared_ptr<BufferPool> create(std::size_t max_kept);

    // A buffer of `size` bytes: a kept one when there is one (the largest, resized; only bytes
    // beyond its former size are zeroed), else a new, zeroed one.
    PooledBuffer take(std::size_t size);

    // Buffers kept now (for tests and statistics; may change at once).
    std::size_t kept() const;

private:
    friend class PooledBuffer;
    explicit BufferPool(std::size_t max_kept) : max_kept_(max_kept) {}
    // Keeps `bytes` when the lock is free and there is room; else leaves it to be freed by the caller.
    void keep(std::vector<std::uint8_t>& bytes);

    const std::size_t max_kept_;
    mutable std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> kept_;
};

}  // namespace lumavant::util
