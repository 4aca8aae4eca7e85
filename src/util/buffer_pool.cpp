/*
 * Storage circulates between a pool and its buffers: take() moves a kept vector out, and
 * destroying or reassigning the buffer offers it back through keep(). Buffers refer to their pool
 * weakly, so outstanding ones do not keep it alive.
 */
#include "util/buffer_pool.h"

#include <algorithm>

namespace lumavant::util {

PooledBuffer& PooledBuffer::operator=(PooledBuffer&& other) noexcept {
    if (this != &other) {
        give_back();
        bytes_ = std::move(other.bytes_);
        pool_ = std::move(other.pool_);
    }
    return *this;
}

PooledBuffer::~PooledBuffer() { give_back(); }

std::vector<std::uint8_t> PooledBuffer::release() && {
    pool_.reset();
    return std::move(bytes_);
}

void PooledBuffer::give_back() {
    if (auto pool = pool_.lock()) pool->keep(bytes_);
    pool_.reset();
    // What the pool did not keep is freed with this buffer (or here, when reassigned).
    std::vector<std::uint8_t>().swap(bytes_);
}

std::shared_ptr<BufferPool> BufferPool::create(std::size_t max_kept) {
    // The private constructor is out of make_shared's reach; take() needs a shared owner for
    // weak_from_this().
    return std::shared_ptr<BufferPool>(new BufferPool(max_kept));
}

PooledBuffer BufferPool::take(std::size_t size) {
    std::vector<std::uint8_t> bytes;
    {
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (lock.owns_lock() && !kept_.empty()) {
            auto largest = std::max_element(kept_.begin(), kept_.end(), [](const auto& a, const auto& b) {
                return a.capacity() < b.capacity();
            });
            bytes = std::move(*largest);
            kept_.erase(largest);
        }
    }
    // Outside the lock, since growing may allocate. With capacities 500 and 2000 kept, a request
    // for 1000 gets the 2000 and needs no allocation.
    bytes.resize(size);
    return PooledBuffer(std::move(bytes), weak_from_this());
}

void BufferPool::keep(std::vector<std::uint8_t>& bytes) {
    if (bytes.capacity() == 0) return;
    std::unique_lock lock(mutex_, std::try_to_lock);
    // Returning before the move leaves the storage with give_back(), which frees it.
    if (!lock.owns_lock() || kept_.size() >= max_kept_) return;
    kept_.push_back(std::move(bytes));
}

std::size_t BufferPool::kept() const {
    std::lock_guard lock(mutex_);
    return kept_.size();
}

}  // namespace lumavant::util
