#pragma once
// Internally tagged enums: an object (or array) whose variant is named by one tag member that may
// stand anywhere. Everything but the tag is buffered, so the variant's own members are read once
// the tag is known.
#include <cstddef>
#include <string_view>

#include "json/reader.h"

namespace lumavant::json {

struct TaggedContent {
    std::size_t variant = 0;  // index into the variant names
    Content rest;             // the other members (object form) or the elements after the tag (array form)
};

// In the array form the tag is the first element. A second tag member is refused before its value
// is looked at; a missing one is "missing field `{tag}`".
Result<TaggedContent> read_internally_tagged(Reader& r, std::string_view what, std::string_view tag,
                                             const VariantNames& names);

}  // namespace lumavant::json
