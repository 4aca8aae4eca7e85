/*
 * Divides the mapping of universes between the sender, which claims chunks from the front, and a
 * helper, which claims them from the back. Both ends sit in the single atomic claims_, so one
 * compare-and-swap gives a chunk to exactly one side. After open, sender_maps must be asked in
 * rising index order; each chunk from take_back has to reach done, since the sender spins on its
 * flag.
 */
#include "engine/shared_mapping.h"

#include <algorithm>

#include "engine/clock.h"

namespace lumavant::engine {

void SharedMapping::open(std::span<const model::LinRgba> pixels, std::size_t universe_count) {
    // Rounds up, so a last partial chunk counts too.
    const std::size_t chunks = (universe_count + kMappingChunk - 1) / kMappingChunk;
    if (ready_size_ < chunks) {
        ready_ = std::make_unique<std::atomic<bool>[]>(chunks);
        ready_size_ = chunks;
    }
    for (std::size_t c = 0; c < chunks; ++c) ready_[c].store(false, std::memory_order_relaxed);
    if (helped_.size() < universe_count) helped_.resize(universe_count);
    pixels_ = pixels;
    universe_count_ = universe_count;
    sender_chunk_ = SIZE_MAX;
    sender_maps_chunk_ = true;
    // Publishes all of the above to a helper that takes a chunk of this round.
    claims_.store(pack(0, static_cast<std::uint32_t>(chunks)), std::memory_order_release);
}

bool SharedMapping::sender_maps(std::size_t index) {
    const std::size_t chunk = index / kMappingChunk;
    if (chunk == sender_chunk_) return sender_maps_chunk_;
    sender_chunk_ = chunk;
    std::uint64_t word = claims_.load(std::memory_order_acquire);
    // The sender's chunks come in order, so the front is this chunk until the helper's part begins.
    while (front_of(word) < back_of(word)) {
        // A failed exchange reloads word, so the loop tests the current ends again.
        if (claims_.compare_exchange_weak(word, pack(front_of(word) + 1, back_of(word)), std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
            return sender_maps_chunk_ = true;
        }
    }
    // The helper's part: this chunk and all after it are its, mapped or being mapped.
    while (!ready_[chunk].load(std::memory_order_acquire)) cpu_pause();
    return sender_maps_chunk_ = false;
}

void SharedMapping::close() {
    std::uint64_t word = claims_.load(std::memory_order_acquire);
    // Moving the front up to the back leaves nothing to claim; chunks already taken are not waited
    // for.
    while (front_of(word) < back_of(word) &&
           !claims_.compare_exchange_weak(word, pack(back_of(word), back_of(word)), std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
    }
}

std::optional<SharedMapping::Chunk> SharedMapping::take_back() {
    std::uint64_t word = claims_.load(std::memory_order_acquire);
    while (front_of(word) < back_of(word)) {
        if (claims_.compare_exchange_weak(word, pack(front_of(word), back_of(word) - 1), std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
            // word still holds the old ends here: with front 2 and back 6, chunk 5 is taken.
            const std::size_t number = back_of(word) - 1;
            const std::size_t first = number * kMappingChunk;
            return Chunk{number, first, std::min(first + kMappingChunk, universe_count_), pixels_};
        }
    }
    return std::nullopt;
}

// The release pairs with the acquire load in sender_maps, so the sender sees what was mapped
// before the flag.
void SharedMapping::done(const Chunk& chunk) { ready_[chunk.number].store(true, std::memory_order_release); }

}  // namespace lumavant::engine
