/*
 * Splits a tagged value in one pass over the Reader into the index of its variant and a Content
 * holding the rest. Both forms resolve the tag through read_tag and buffer what is left with
 * read_content. The first failure ends the read and is passed on, so no partial result is
 * returned.
 */
#include "json/tagged.h"

#include <optional>
#include <string>
#include <utility>

namespace lumavant::json {
namespace {

Result<std::size_t> read_tag(Reader& r, const VariantNames& names) {
    std::string name;
    if (auto s = r.read_string(name, "variant identifier"); !s) return util::err(s.error());
    auto index = names.find(name);
    if (!index) return r.unknown_variant(name, names);
    return *index;
}

}  // namespace

Result<TaggedContent> read_internally_tagged(Reader& r, std::string_view what, std::string_view tag,
                                             const VariantNames& names) {
    std::optional<std::size_t> variant;
    Content rest;
    if (r.peek() == Token::Array) {
        if (auto s = r.begin_array(what); !s) return util::err(s.error());
        auto more = r.next_element();
        if (!more) return util::err(more.error());
        // An array that ends at once has no tag, so `[]` is reported like an object without one.
        if (!*more) return r.missing_field(tag);
        auto v = read_tag(r, names);
        if (!v) return util::err(v.error());
        variant = *v;
        // With `["a", 1, 2]` the tag is already consumed here and rest becomes `[1, 2]`; `["a"]`
        // leaves an empty array.
        rest = Content::array();
        for (;;) {
            more = r.next_element();
            if (!more) return util::err(more.error());
            if (!*more) break;
            Content element;
            if (auto s = r.read_content(element); !s) return util::err(s.error());
            rest.push_back(std::move(element));
        }
    } else {
        if (auto s = r.begin_object(what); !s) return util::err(s.error());
        rest = Content::object();
        std::string_view key;
        for (;;) {
            auto more = r.next_key(key);
            if (!more) return util::err(more.error());
            if (!*more) break;
            if (key == tag) {
                // A set variant doubles as the mark that the tag was seen, so no separate flag is
                // needed.
                if (variant) return r.duplicate_field(tag);
                auto v = read_tag(r, names);
                if (!v) return util::err(v.error());
                variant = *v;
            } else {
                std::string held_key(key);  // `key` does not outlive the next read
                Content value;
                if (auto s = r.read_content(value); !s) return util::err(s.error());
                rest.add_member(std::move(held_key), std::move(value));
            }
        }
        if (!variant) return r.missing_field(tag);
    }
    return TaggedContent{*variant, std::move(rest)};
}

}  // namespace lumavant::json
