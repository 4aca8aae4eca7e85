/*
 * Copies a list of names, works out once how an error message lists them, and finds a name's index
 * by scanning the copies in order.
 */
#include "json/variant_names.h"

#include "json/reader.h"

namespace lumavant::json {

VariantNames::VariantNames(std::initializer_list<std::string_view> names)
    : VariantNames(std::vector<std::string_view>(names)) {}

VariantNames::VariantNames(const std::vector<std::string_view>& names) {
    for (auto n : names) {
        names_.emplace_back(n);
        // One empty or non-plain name clears the flag for the whole list, and the && keeps it
        // cleared.
        all_plain_ = all_plain_ && !n.empty() && is_plain_key(n);
    }
    if (names_.size() == 1) {
        expected_ = "`" + names_[0] + "`";
    } else if (names_.size() == 2) {
        expected_ = "`" + names_[0] + "` or `" + names_[1] + "`";
    } else if (names_.empty()) {
        expected_ = "there are no variants";
    } else {
        expected_ = "one of ";
        for (std::size_t i = 0; i < names_.size(); ++i) {
            if (i) expected_ += ", ";
            expected_ += "`" + names_[i] + "`";
        }
    }
}

std::optional<std::size_t> VariantNames::find(std::string_view name) const {
    for (std::size_t i = 0; i < names_.size(); ++i) {
        // The first match wins, so a name given twice yields its lower index.
        if (same_bytes(names_[i], name)) return i;
    }
    return std::nullopt;
}

}  // namespace lumavant::json
