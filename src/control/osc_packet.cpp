/*
 * Decodes one datagram into a tree of messages and bundles by recursive descent. decode_element
 * looks at the first eight bytes to choose decode_bundle or decode_message, and decode_bundle
 * calls it again for each element's slice. Each level reads through its own Cursor, whose base
 * keeps error offsets relative to the datagram. The first fault ends the whole decode and is
 * passed up, so no partial packet is returned.
 */
#include "control/osc_packet.h"

#include <bit>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

namespace lumavant::control {

namespace {

using Bytes = std::span<const std::uint8_t>;

util::Error fault(std::size_t offset, std::string_view what) {
    return util::err(fmt::format("at byte {}: {}", offset, what));
}

// A reader over one element; offsets are reported from the start of the datagram.
class Cursor {
public:
    Cursor(Bytes bytes, std::size_t base) : bytes_(bytes), base_(base) {}

    std::size_t offset() const { return base_ + pos_; }
    std::size_t left() const { return bytes_.size() - pos_; }
    bool at_end() const { return pos_ == bytes_.size(); }
    // Reads without a bounds check: the caller must have ruled out at_end() first.
    std::uint8_t peek() const { return bytes_[pos_]; }

    // `out` becomes a view into the datagram, not a copy. When too few bytes are left, neither
    // `out` nor the position changes.
    bool take(std::size_t count, Bytes& out) {
        if (count > left()) return false;
        out = bytes_.subspan(pos_, count);
        pos_ += count;
        return true;
    }

    // T must be 4 or 8 bytes wide, or the bit_cast does not compile. The bytes are shifted in
    // highest first, so 00 00 01 02 gives 258 on a host of either byte order.
    template <class T>
    bool read_be(T& out) {
        Bytes raw;
        if (!take(sizeof(T), raw)) return false;
        std::uint64_t value = 0;
        for (std::uint8_t byte : raw) value = (value << 8) | byte;
        if constexpr (sizeof(T) == 4) {
            out = std::bit_cast<T>(static_cast<std::uint32_t>(value));
        } else {
            out = std::bit_cast<T>(value);
        }
        return true;
    }

    // An OSC-string: the text up to its NUL; the cursor moves past the padding.
    util::Result<std::string_view> read_string() {
        std::size_t start = offset();
        if (left() == 0) return fault(start, "string without NUL");
        const std::uint8_t* begin = bytes_.data() + pos_;
        const void* nul = std::memchr(begin, 0, left());
        if (nul == nullptr) return fault(start, "string without NUL");
        std::size_t length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - begin);
        // Adding 4 instead of 3 makes room for the NUL: a length of 3 takes 4 bytes, 4 takes 8,
        // and an empty string still takes 4.
        std::size_t padded = (length + 4) & ~std::size_t{3};
        if (padded > left()) return fault(start, "string padding runs past the end");
        pos_ += padded;
        return std::string_view(reinterpret_cast<const char*>(begin), length);
    }

private:
    Bytes bytes_;
    std::size_t base_;
    std::size_t pos_ = 0;
};

// The explicit length keeps the NUL in the mark; a view built from the literal alone would stop
// before it at 7 characters.
constexpr std::string_view kBundleMark{"#bundle\0", 8};

util::Result<OscPacket> decode_element(Bytes bytes, std::size_t base, int depth);

// Moves the cursor past an argument whose value is not kept. An unknown tag returns an error with
// empty text, by which decode_message recognises it and words the message itself; the other errors
// always carry text.
util::Status skip_argument(Cursor& cursor, char tag) {
    std::size_t at = cursor.offset();
    Bytes ignored;
    switch (tag) {
        case 's':
        case 'S': {
            auto text = cursor.read_string();
            if (!text) return util::err(text.error());
            return {};
        }
        case 'b': {
            std::int32_t size = 0;
            if (!cursor.read_be(size)) return fault(at, "blob size runs past the end");
            if (size < 0) return fault(at, "blob size negative");
            // Blob data is padded to a multiple of 4 without a NUL: size 5 takes 8 bytes, 8 stays
            // 8, and 0 takes none.
            std::size_t padded = (static_cast<std::size_t>(size) + 3) & ~std::size_t{3};
            if (!cursor.take(padded, ignored)) return fault(at, "blob runs past the end");
            return {};
        }
        case 't':
            if (!cursor.take(8, ignored)) return fault(at, "time tag runs past the end");
            return {};
        case 'c':
        case 'r':
        case 'm':
            if (!cursor.take(4, ignored)) return fault(at, fmt::format("argument '{}' runs past the end", tag));
            return {};
        // These tags stand for themselves and have no bytes among the arguments.
        case 'T':
        case 'F':
        case 'N':
        case 'I':
        case '[':
        case ']':
            return {};
        default:
            return util::err("");
    }
}

util::Result<OscPacket> decode_message(Cursor& cursor) {
    OscMessage message;
    auto address = cursor.read_string();
    if (!address) return util::err(address.error());
    message.address = std::string(*address);
    // at_end() has to be tested before peek(). When no comma follows, any bytes after the address
    // are ignored and the message has no arguments.
    if (cursor.at_end() || cursor.peek() != ',') return OscPacket{std::move(message)};

    std::size_t tags_at = cursor.offset();
    auto tags = cursor.read_string();
    if (!tags) return util::err(tags.error());
    // Index 0 is the comma. The cursor already stands behind the padded tag string, so each tag
    // consumes its argument from there, in step with the loop.
    for (std::size_t i = 1; i < tags->size(); ++i) {
        char tag = (*tags)[i];
        std::size_t at = cursor.offset();
        switch (tag) {
            case 'i': {
                std::int32_t value = 0;
                if (!cursor.read_be(value)) return fault(at, "argument 'i' runs past the end");
                message.arguments.emplace_back(value);
                break;
            }
            case 'f': {
                float value = 0;
                if (!cursor.read_be(value)) return fault(at, "argument 'f' runs past the end");
                message.arguments.emplace_back(value);
                break;
            }
            case 'h': {
                std::int64_t value = 0;
                if (!cursor.read_be(value)) return fault(at, "argument 'h' runs past the end");
                message.arguments.emplace_back(value);
                break;
            }
            case 'd': {
                double value = 0;
                if (!cursor.read_be(value)) return fault(at, "argument 'd' runs past the end");
                message.arguments.emplace_back(value);
                break;
            }
            default: {
                util::Status skipped = skip_argument(cursor, tag);
                if (!skipped) {
                    if (!skipped.error().empty()) return util::err(skipped.error());
                    // Going through unsigned char keeps bytes above 0x7f from turning negative
                    // where char is signed.
                    unsigned code = static_cast<unsigned char>(tag);
                    // Names the tag's own byte, not the argument's: with the tag string at byte 8,
                    // the second tag after the comma is at byte 10.
                    return fault(tags_at + i, code >= 0x20 && code < 0x7f
                                                  ? fmt::format("unknown type tag '{}'", tag)
                                                  : fmt::format("unknown type tag 0x{:02x}", code));
                }
                message.arguments.emplace_back(OscOther{tag});
            }
        }
    }
    return OscPacket{std::move(message)};
}

util::Result<OscPacket> decode_bundle(Cursor& cursor, int depth) {
    // The outermost bundle arrives with depth 1, so 32 nested bundles pass and the 33rd is
    // refused. This also bounds how deep a datagram can drive the recursion.
    if (depth > kOscMaxBundleDepth) {
        return fault(cursor.offset(), fmt::format("bundles nested deeper than {}", kOscMaxBundleDepth));
    }
    // is_bundle has already compared these eight bytes, so the take cannot fail and its result is
    // dropped.
    Bytes mark;
    (void)cursor.take(kBundleMark.size(), mark);
    OscBundle bundle;
    // A bundle that ends right after its time tag is accepted and has no elements.
    if (!cursor.read_be(bundle.time_tag)) return fault(cursor.offset(), "bundle time tag runs past the end");
    while (!cursor.at_end()) {
        std::size_t at = cursor.offset();
        std::int32_t size = 0;
        if (!cursor.read_be(size)) return fault(at, "bundle element size runs past the end");
        if (size < 0) return fault(at, "bundle element size negative");
        // A size of 0 passes this test but fails in decode_element, where the empty slice is read
        // as a message without an address.
        if (size % 4 != 0) return fault(at, "bundle element size not a multiple of 4");
        Bytes element;
        if (!cursor.take(static_cast<std::size_t>(size), element)) {
            return fault(at, "bundle element runs past the end");
        }
        // The element's bytes start after its 4-byte size: the first one in an outermost bundle
        // has its size at byte 16 and its content at byte 20.
        auto packet = decode_element(element, at + 4, depth);
        if (!packet) return packet;
        bundle.elements.push_back(std::move(*packet));
    }
    return OscPacket{std::move(bundle)};
}

bool is_bundle(Bytes bytes) {
    return bytes.size() >= kBundleMark.size() &&
           std::memcmp(bytes.data(), kBundleMark.data(), kBundleMark.size()) == 0;
}

// `depth` counts the bundles around the element.
util::Result<OscPacket> decode_element(Bytes bytes, std::size_t base, int depth) {
    Cursor cursor(bytes, base);
    if (is_bundle(bytes)) return decode_bundle(cursor, depth + 1);
    return decode_message(cursor);
}

}  // namespace

// The packet owns copies of its texts and values, so the caller may reuse the buffer once this
// returns. An empty datagram is an error at byte 0.
util::Result<OscPacket> decode_osc_packet(std::span<const std::uint8_t> bytes) {
    return decode_element(bytes, 0, 0);
}

}  // namespace lumavant::control
