/*
 * Connects an effect's parameter definitions to JSON. Each kind of config has its own record
 * table, while the type that wraps them has a handwritten codec, because the text under "config"
 * can only be decoded once "type" has named the kind. That name becomes an index, which selects
 * the variant alternative and so the table to read with. Writing goes the other way, from the
 * active alternative to its name and members. The name list, the kind enum and the variant must
 * therefore keep one common order.
 */
#include "model/parameter_definition.h"

namespace lumavant::model {

util::Result<ParameterDefinitions> read_parameter_definition_list(json::Reader& r) {
    return json::read<ParameterDefinitions>(r);
}

util::Result<ParameterType> read_parameter_type(json::Reader& r) { return json::read<ParameterType>(r); }

util::Result<ParameterDefinitions> parse_parameter_definitions(std::string_view text) {
    return json::parse<ParameterDefinitions>(text);
}

// Indentation comes from the style of the writer passed in, not from this call.
void write_parameter_definitions_pretty(json::Writer& w, const ParameterDefinitions& list) { json::write(w, list); }

json::Value parameter_definitions_to_json_value(const ParameterDefinitions& list) { return json::to_value(list); }

}  // namespace lumavant::model

// The config tables are named so that their errors read "struct variant ParameterType::Float".

LUMAVANT_JSON_RECORD(lumavant::model::IntegerConfig) {
    using lumavant::model::IntegerConfig;
    // The key "default" is a reserved word in C++, so the member has to be called default_value,
    // here and in the tables below.
    static const json::RecordTable<IntegerConfig> table("variant ParameterType::Integer",
        json::required("default", &IntegerConfig::default_value),
        json::required("min", &IntegerConfig::min),
        json::required("max", &IntegerConfig::max),
        json::required("step", &IntegerConfig::step),
        json::or_null("unit", &IntegerConfig::unit));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::FloatConfig) {
    using lumavant::model::FloatConfig;
    // The keys equal those of the Integer table, so a config alone does not tell the two apart;
    // only the type name does.
    static const json::RecordTable<FloatConfig> table("variant ParameterType::Float",
        json::required("default", &FloatConfig::default_value),
        json::required("min", &FloatConfig::min),
        json::required("max", &FloatConfig::max),
        json::required("step", &FloatConfig::step),
        json::or_null("unit", &FloatConfig::unit));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::BooleanConfig) {
    using lumavant::model::BooleanConfig;
    static const json::RecordTable<BooleanConfig> table("variant ParameterType::Boolean",
        json::required("default", &BooleanConfig::default_value));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::ColorConfig) {
    using lumavant::model::ColorConfig;
    // The four numbers are not checked against 0..1 here.
    static const json::RecordTable<ColorConfig> table("variant ParameterType::Color",
        json::required("default", &ColorConfig::default_value));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::ColorStopDef) {
    using lumavant::model::ColorStopDef;
    // Carries a plain name, unlike its neighbours, because a stop is an element of a palette's
    // list and not a variant's config.
    static const json::RecordTable<ColorStopDef> table("ColorStopDef",
        json::required("position", &ColorStopDef::position),
        json::required("color", &ColorStopDef::color));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::ColorPaletteConfig) {
    using lumavant::model::ColorPaletteConfig;
    static const json::RecordTable<ColorPaletteConfig> table("variant ParameterType::ColorPalette",
        json::required("default", &ColorPaletteConfig::default_value));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::EnumOption) {
    using lumavant::model::EnumOption;
    static const json::RecordTable<EnumOption> table("EnumOption",
        json::required("value", &EnumOption::value),
        json::required("label", &EnumOption::label));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::EnumConfig) {
    using lumavant::model::EnumConfig;
    static const json::RecordTable<EnumConfig> table("variant ParameterType::Enum",
        json::required("default", &EnumConfig::default_value),
        json::required("options", &EnumConfig::options));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::Point2DConfig) {
    using lumavant::model::Point2DConfig;
    // PointAsArray replaces the codec Point2D would otherwise use, for this member only; the curve
    // table below applies it to a whole list of points.
    static const json::RecordTable<Point2DConfig> table("variant ParameterType::Point2D",
        json::required("default", &Point2DConfig::default_value).as(lumavant::model::PointAsArray{}));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::CurveConfig) {
    using lumavant::model::CurveConfig;
    static const json::RecordTable<CurveConfig> table("variant ParameterType::Curve",
        json::required("default", &CurveConfig::default_value).as(lumavant::model::PointAsArray{}));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::ParameterDefinition) {
    using lumavant::model::ParameterDefinition;
    // The value of "param_type" is handled by the codec at the end, not by a record table.
    static const json::RecordTable<ParameterDefinition> table("ParameterDefinition",
        json::required("id", &ParameterDefinition::id),
        json::required("name", &ParameterDefinition::name),
        json::or_null("description", &ParameterDefinition::description),
        json::or_null("group", &ParameterDefinition::group),
        json::required("param_type", &ParameterDefinition::param_type),
        json::required("automatable", &ParameterDefinition::automatable));
    return table;
}

namespace lumavant::json {

using model::ParameterKind;
using model::ParameterType;

namespace {

// Names the expected thing in errors, both for a value of the wrong form and for an array that is
// too short.
constexpr std::string_view kParameterTypeWhat = "adjacently tagged enum ParameterType";

const VariantNames& type_names() {
    // A position here is used as the ParameterKind and as the index in ParameterType::Config.
    // "Float" is found at 1, which leads to read_config_as<1> and FloatConfig; swapping two names
    // would decode one kind with another's table.
    static const VariantNames names{"Integer", "Float", "Boolean", "Color", "ColorPalette", "Enum", "Point2D", "Curve"};
    return names;
}

template <std::size_t I>
Status read_config_as(Reader& r, ParameterType& out) {
    using T = std::variant_alternative_t<I, ParameterType::Config>;
    // Filled as a local first, so a failed read leaves out.config as it was.
    T config{};
    if (auto s = Codec<T>::read(r, config); !s) return s;
    out.config.template emplace<I>(std::move(config));
    return {};
}

Status read_config(Reader& r, std::size_t variant, ParameterType& out) {
    // Turns the run-time index into the compile-time one that emplace needs. A new kind needs a
    // case here as well as a name and a variant alternative in the same position.
    switch (static_cast<ParameterKind>(variant)) {
        case ParameterKind::Integer: return read_config_as<0>(r, out);
        case ParameterKind::Float: return read_config_as<1>(r, out);
        case ParameterKind::Boolean: return read_config_as<2>(r, out);
        case ParameterKind::Color: return read_config_as<3>(r, out);
        case ParameterKind::ColorPalette: return read_config_as<4>(r, out);
        case ParameterKind::Enum: return read_config_as<5>(r, out);
        case ParameterKind::Point2D: return read_config_as<6>(r, out);
        case ParameterKind::Curve: return read_config_as<7>(r, out);
    }
    // Not reached for an index from type_names(), since each of its eight entries has a case
    // above.
    return {};
}

// "type" holds the variant name as a string; {"Float": null} is not accepted here.
Result<std::size_t> read_type_name(Reader& r) {
    std::string name;
    if (auto s = r.read_string(name, "variant identifier"); !s) return util::err(s.error());
    auto index = type_names().find(name);
    if (!index) return r.unknown_variant(name, type_names());
    return *index;
}

// Reads the positional form, such as ["Boolean", {"default": true}]. The name must come first
// here, so the config can be decoded at once and no buffering is needed.
Status read_array_form(Reader& r, ParameterType& out) {
    if (auto s = r.begin_array(kParameterTypeWhat); !s) return s;
    auto more = r.next_element();
    if (!more) return util::err(more.error());
    // The number passed is how many elements were found: 0 for an empty array, 1 below when only
    // the name is there.
    if (!*more) return r.invalid_length(0, kParameterTypeWhat);
    auto variant = read_type_name(r);
    if (!variant) return util::err(variant.error());
    more = r.next_element();
    if (!more) return util::err(more.error());
    if (!*more) return r.invalid_length(1, kParameterTypeWhat);
    if (auto s = read_config(r, *variant, out); !s) return s;
    return r.end_array();
}

}  // namespace

Status Codec<ParameterType>::read(Reader& r, ParameterType& out) {
    // peek leaves the token in place, so the array reader can still open the array itself.
    if (r.peek() == Token::Array) return read_array_form(r, out);
    if (auto s = r.begin_object(kParameterTypeWhat); !s) return s;

    // Also serves as the mark that "type" was seen; index 0 is a valid kind, so emptiness is
    // tested and not the number.
    std::optional<std::size_t> variant;
    bool config_seen = false;
    bool config_pending = false;  // "config" came before "type" and waits in `held`
    Content held;
    std::string_view key;
    // Each pass takes one key with its value. The value of an unknown key is skipped, so the
    // reader stands at the next key again.
    for (;;) {
        auto more = r.next_key(key);
        if (!more) return util::err(more.error());
        if (!*more) break;
        if (key == "type") {
            // A repeated member is an error, not a replacement of the first; the same holds for
            // "config".
            if (variant) return r.duplicate_field("type");
            auto v = read_type_name(r);
            if (!v) return util::err(v.error());
            variant = *v;
        } else if (key == "config") {
            if (config_seen) return r.duplicate_field("config");
            config_seen = true;
            // With the kind already known, the config is decoded straight from the input, without
            // a copy in between.
            if (variant) {
                if (auto s = read_config(r, *variant, out); !s) return s;
            } else {
                // No table can be chosen yet, so the value is kept undecoded until the object has
                // been read to its end.
                if (auto s = r.read_content(held); !s) return s;
                config_pending = true;
            }
        } else if (auto s = r.skip(); !s) {
            return s;
        }
    }
    // Checked in this order, so an empty object reports "type" as missing.
    if (!variant) return r.missing_field("type");
    if (!config_seen) return r.missing_field("config");
    if (config_pending) {
        // For {"config": {"default": true}, "type": "Boolean"}, `held` has the inner object and
        // variant is 2 by now, so the replay fills a BooleanConfig. `held` is declared outside the
        // loop and outlives this reader.
        Reader buffered = r.reader_for(held);
        return read_config(buffered, *variant, out);
    }
    return {};
}

// Writing "type" first lets read decode the config directly when the text comes back. The name
// must be spelled as in type_names(), or read will refuse it.
void Codec<ParameterType>::write(Writer& w, const ParameterType& v) {
    w.begin_object();
    w.key("type");
    w.string(model::parameter_kind_name(v.kind()));
    w.key("config");
    // The visitor is generic, so the active alternative selects the record table at compile time
    // and no switch over kinds is needed.
    std::visit([&w](const auto& config) { json::write(w, config); }, v.config);
    w.end_object();
}

// Builds the same two members as write, but as a value tree; a change to the form must be made in
// both.
Value Codec<ParameterType>::to_value(const ParameterType& v) {
    Value out = Value::object();
    out.set("type", Value(model::parameter_kind_name(v.kind())));
    out.set("config", std::visit([](const auto& config) { return json::to_value(config); }, v.config));
    return out;
}

}  // namespace lumavant::json
