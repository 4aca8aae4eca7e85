#pragma once
// The mapping of one frame's Art-Net and sACN universes, shared between the thread that sends the
// frame and a helper (one at a time). The universes are cut into chunks of kMappingChunk; the sender takes chunks
// from the front, in the order it sends them, and maps them straight into its packets; the helper
// (the render thread, with time to spare before its next frame) takes chunks from the back and maps
// them into a buffer of their own, from which the sender copies them when it gets there. The two
// meet in the middle, so the sender waits only for a chunk the helper is still mapping.
//
// Neither side takes a lock. One atomic word holds the round's front and back chunk; each helped
// chunk has a flag the sender waits on. A round ends when the sender has passed every chunk, which
// it does only after each helped chunk is done, so whatever the helper reads (the round's pixels,
// the routing) stays put while it holds a chunk.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/fixture_mapper.h"
#include "model/color.h"

namespace lumavant::engine {

inline constexpr std::size_t kMappingChunk = 16;  // universes

class SharedMapping {
public:
    SharedMapping() = default;
    SharedMapping(const SharedMapping&) = delete;
    SharedMapping& operator=(const SharedMapping&) = delete;

    // Begins a round over `universe_count` universes of `pixels`, before the frame is handed to
    // its sender. No chunk of the round before may be held meanwhile: the sender has passed them
    // all, or (a frame never begun) the only helper is the thread that opens. Helpers may ask for
    // chunks at any time; they touch the round only once they hold one.
    void open(std::span<const model::LinRgba> pixels, std::size_t universe_count);

    // The pixels of the round. Sender only.
    std::span<const model::LinRgba> pixels() const { return pixels_; }

    // Sender, for every universe of the round in order: true when the sender maps it itself, false
    // when the helper has mapped it (waiting for the helper to finish its chunk first), its bytes
    // then in helped(index).
    bool sender_maps(std::size_t index);

    // Sender, when it is done with the frame (whether or not it passed every chunk): no helper can
    // take a chunk of this round any more. The routing may change once the frame is done, and a
    // chunk taken then would be mapped through the new one.
    void close();

    struct Chunk {
        std::size_t number = 0;
        std::size_t first = 0;  // universe indices [first, end)
        std::size_t end = 0;
        std::span<const model::LinRgba> pixels;
    };
    // Helper: takes the last chunk nobody has taken, if any; done() must follow, mapped or not.
    std::optional<Chunk> take_back();
    void done(const Chunk& chunk);

    // The bytes the helper maps universe `index` into.
    std::span<std::uint8_t, kUniverseChannels> helped(std::size_t index) {
        return std::span<std::uint8_t, kUniverseChannels>(helped_[index]);
    }

private:
    static constexpr std::uint64_t pack(std::uint32_t front, std::uint32_t back) {
        return (static_cast<std::uint64_t>(front) << 32) | back;
    }
    static constexpr std::uint32_t front_of(std::uint64_t word) { return static_cast<std::uint32_t>(word >> 32); }
    static constexpr std::uint32_t back_of(std::uint64_t word) { return static_cast<std::uint32_t>(word); }

    // Front and back chunk of the round: [front, back) is still free. Front == back ends the
    // helper's part.
    std::atomic<std::uint64_t> claims_{0};
    std::unique_ptr<std::atomic<bool>[]> ready_;  // per chunk: the helper has mapped it
    std::size_t ready_size_ = 0;
    std::vector<std::array<std::uint8_t, kUniverseChannels>> helped_;
    std::span<const model::LinRgba> pixels_;
    std::size_t universe_count_ = 0;

    // The sender's own: the chunk of the universe it asked about last, and whether it maps it.
    std::size_t sender_chunk_ = SIZE_MAX;
    bool sender_maps_chunk_ = true;
};

}  // namespace lumavant::engine
