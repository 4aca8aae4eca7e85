#pragma once
// json::VariantNames: the names of an enumeration's variants as the reader matches them, in
// declaration order, with the {names} part of the unknown-variant error made once:
//   one name      "`A`"
//   two names     "`A` or `B`"
//   more          "one of `A`, `B`, `C`"
//   none          "there are no variants"
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumavant::json {

class VariantNames {
public:
    VariantNames(std::initializer_list<std::string_view> names);
    explicit VariantNames(const std::vector<std::string_view>& names);
    std::size_t size() const { return names_.size(); }
    std::string_view operator[](std::size_t i) const { return names_[i]; }
    std::optional<std::size_t> find(std::string_view name) const;
    const std::string& expected() const { return expected_; }
    // Every name reads from the text as it stands (is_plain_key), so the reader may match it in place.
    bool all_plain() const { return all_plain_; }

private:
    std::vector<std::string> names_;
    std::string expected_;
    bool all_plain_ = true;
};

}  // namespace lumavant::json
