#pragma once
// Reading a tool call's arguments into its record (request_types.h).
//
// Members are visited in ascending byte order of their names; unknown members are skipped; the
// first value that cannot be read stops the reading; then the first required field that was not
// given, in declaration order, fails with "missing field `name`". Absent arguments read like an
// empty object. Every number field also takes its number written as a JSON text (see
// read_string_or_number) unless its spec refuses that.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "mcp/request_types.h"
#include "util/result.h"

namespace lumavant::mcp {

// A number field's value: a JSON number the kind can hold, or a JSON string holding one. Texts:
// "data did not match any variant of untagged enum StringOrNum" for any other JSON value (a
// negative, fractional or too large number for an integer kind included); for a string of an
// integer kind "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type"; for a string of the float kind "cannot parse float
// from empty string" and "invalid float literal" (also for texts naming an infinity or NaN, or
// beyond the float range).
util::Result<FieldValue> read_string_or_number(FieldKind kind, const json::Value& value);

// The fields of `fields` read from `arguments` (null: none given), one slot per field in
// declaration order. Errors are the bare failure texts.
util::Result<std::vector<std::optional<FieldValue>>> read_fields(std::string_view type_name,
                                                                 const std::vector<FieldSpec>& fields,
                                                                 const json::Value* arguments);


// The record read from a call's arguments; the error is the bare failure text (the route wraps
// it as "failed to deserialize parameters: {}").
template <class R>
util::Result<R> read_request(const json::Value* arguments) {
    const RequestTable<R>& table = request_table<R>();
    auto values = read_fields(table.type_name(), table.specs(), arguments);
    if (!values) return util::err(values.error());
    R record{};
    for (std::size_t i = 0; i < values->size(); ++i) {
        if ((*values)[i]) table.members()[i](record, std::move(*(*values)[i]));
    }
    return record;
}

}  // namespace lumavant::mcp
