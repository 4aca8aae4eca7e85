/*
 * Builds effect definitions for built-in effects and Lua scripts, and gives every part of a
 * definition its JSON form. The three script makers differ in name, author, description and tags
 * and share one helper; built-in definitions are assembled apart, since they must come out the
 * same each time. Record and enum tables describe the plain parts. The computation is a choice
 * between two variants marked by a "model" member, so its codec is written by hand and uses the
 * tables only to read the members of the variant chosen.
 */
#include "model/effect_definition.h"

#include "json/tagged.h"

#include "util/time.h"
#include "util/uuid.h"

namespace lumavant::model {

std::string_view effect_category_name(EffectCategory category) {
    return json::enum_table<EffectCategory>().name_of(category);
}

std::string_view dimension_name(Dimension dimension) { return json::enum_table<Dimension>().name_of(dimension); }

// JSON forms:

util::Result<EffectDefinition> read_effect_definition(json::Reader& r) { return json::read<EffectDefinition>(r); }

util::Result<EffectDefinition> parse_effect_definition_json(std::string_view text) {
    return json::parse<EffectDefinition>(text);
}

void write_effect_definition_pretty(json::Writer& w, const EffectDefinition& definition) {
    json::write(w, definition);
}

std::string write_effect_definition_pretty(const EffectDefinition& definition) { return json::to_pretty(definition); }

json::Value effect_definition_to_json_value(const EffectDefinition& definition) { return json::to_value(definition); }

// Definitions the back end makes itself:

namespace {

// The values go in by position: category, animated, audio_reactive, composite, min_leds,
// dimensions. A field inserted into EffectCapabilities shifts them, so this line has to follow.
// Built-in and script definitions both get this fixed set; neither the effect id nor the script is
// consulted.
EffectCapabilities made_capabilities() {
    return EffectCapabilities{EffectCategory::Animated, true, false, false, std::nullopt, {Dimension::Strip1D}};
}

// Takes its texts by value and moves them into the definition, so a caller that moves a long
// script in causes no copy of it here. The licence, the detailed description and the previews stay
// absent.
EffectDefinition script_definition(std::string name, std::string author, std::string description,
                                   std::vector<std::string> tags, std::string created_at, std::string updated_at,
                                   std::string source_code, ParameterDefinitions parameters) {
    EffectDefinition d;
    d.hfx_version = "1.0.0";
    // A fresh random id on each call: two definitions made from the same script have different
    // ids, unlike built-in ones, whose id is the effect id.
    d.id = util::uuid_v4();
    d.metadata.name = std::move(name);
    d.metadata.author = AuthorInfo{std::move(author), std::nullopt, std::nullopt};
    d.metadata.description = std::move(description);
    d.metadata.version = "1.0.0";
    d.metadata.tags = std::move(tags);
    d.metadata.created_at = std::move(created_at);
    d.metadata.updated_at = std::move(updated_at);
    d.parameter = std::move(parameters);
    d.computation = ComputationModel::lua(std::move(source_code));
    d.capabilities = made_capabilities();
    return d;
}

}  // namespace

EffectDefinition make_builtin_effect_definition(std::string_view effect_id, BuiltInDescriptionLanguage language) {
    const std::string id(effect_id);
    EffectDefinition d;
    d.hfx_version = "1.0.0";
    d.id = id;
    d.metadata.name = id;
    d.metadata.author = AuthorInfo{"Lumavant", std::nullopt, std::nullopt};
    // The parentheses make the id follow either prefix: for "rainbow" the texts are "Eingebauter
    // Effekt: rainbow" and "Built-in effect: rainbow". Without them + would bind to the English
    // literal alone and the German text would lose the id.
    d.metadata.description =
        (language == BuiltInDescriptionLanguage::German ? "Eingebauter Effekt: " : "Built-in effect: ") + id;
    d.metadata.version = "1.0.0";
    d.metadata.license = "MIT";
    // Fixed times keep the definitions of built-in effects identical from run to run.
    d.metadata.created_at = "2025-01-01T00:00:00Z";
    d.metadata.updated_at = "2025-01-01T00:00:00Z";
    // The id goes in once more as effect_id, because that is the member the registry lookup uses;
    // the definition's own id and name do not select the computation.
    d.computation = ComputationModel::built_in(id);
    d.capabilities = made_capabilities();
    return d;
}

EffectDefinition make_lua_effect_definition(std::optional<std::string> name, std::string source_code,
                                            ParameterDefinitions parameters) {
    // The clock is read twice, creation first, so the two times can differ slightly; do not rely
    // on them being equal in a new definition.
    std::string created = util::rfc3339_now();
    std::string updated = util::rfc3339_now();
    // Only an absent name gets the fallback. A name that is present but empty is kept as an empty
    // name.
    return script_definition(name ? std::move(*name) : "Custom Lua Script", "User", "Custom Lua Script Effect",
                             {"lua"}, std::move(created), std::move(updated), std::move(source_code),
                             std::move(parameters));
}

EffectDefinition make_hfx_script_definition(std::string name, std::string description, std::string source_code,
                                            ParameterDefinitions parameters) {
    // One reading serves both times, so created_at and updated_at are equal here. The name is not
    // optional in this maker and is taken as given, with no fallback.
    std::string now = util::rfc3339_now();
    return script_definition(std::move(name), "User", std::move(description), {"skript"}, now, now,
                             std::move(source_code), std::move(parameters));
}

EffectDefinition make_mcp_lua_effect_definition(std::optional<std::string> name, std::string source_code,
                                                ParameterDefinitions parameters) {
    std::string created = util::rfc3339_now();
    std::string updated = util::rfc3339_now();
    return script_definition(name ? std::move(*name) : "MCP Lua Script", "MCP", "Lua script effect via MCP",
                             {"lua", "mcp"}, std::move(created), std::move(updated), std::move(source_code),
                             std::move(parameters));
}

}  // namespace lumavant::model

LUMAVANT_JSON_ENUM(lumavant::model::EffectCategory) {
    using enum lumavant::model::EffectCategory;
    static const json::EnumTable<lumavant::model::EffectCategory> table{
        {Static, "Static"}, {Animated, "Animated"}, {Reactive, "Reactive"}, {Composite, "Composite"}, {Tool, "Tool"}};
    return table;
}

LUMAVANT_JSON_ENUM(lumavant::model::Dimension) {
    using enum lumavant::model::Dimension;
    static const json::EnumTable<lumavant::model::Dimension> table{{Strip1D, "Strip1D"}, {Matrix2D, "Matrix2D"}};
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::AuthorInfo) {
    using lumavant::model::AuthorInfo;
    static const json::RecordTable<AuthorInfo> table("AuthorInfo",
        json::required("name", &AuthorInfo::name),
        json::or_null("store_id", &AuthorInfo::store_id),
        json::or_null("url", &AuthorInfo::url));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::EffectMetadata) {
    using lumavant::model::EffectMetadata;
    // The members stand in the struct's declaration order, which the header promises for the
    // written text; a new field belongs at the same place in both.
    static const json::RecordTable<EffectMetadata> table("EffectMetadata",
        json::required("name", &EffectMetadata::name),
        json::required("author", &EffectMetadata::author),
        json::required("description", &EffectMetadata::description),
        json::or_null("detailed_description", &EffectMetadata::detailed_description),
        json::required("version", &EffectMetadata::version),
        json::required("tags", &EffectMetadata::tags),
        json::or_null("license", &EffectMetadata::license),
        json::or_null("preview_image", &EffectMetadata::preview_image),
        json::or_null("preview_animation", &EffectMetadata::preview_animation),
        json::required("created_at", &EffectMetadata::created_at),
        json::required("updated_at", &EffectMetadata::updated_at));
    return table;
}

// The variant tables are named so that their errors read "struct variant ComputationModel::Lua".
LUMAVANT_JSON_RECORD(lumavant::model::BuiltInComputation) {
    using lumavant::model::BuiltInComputation;
    // Holds only the variant's own member. The "model" tag is taken out before this table reads,
    // and the codec below writes it itself.
    static const json::RecordTable<BuiltInComputation> table("variant ComputationModel::BuiltIn",
        json::required("effect_id", &BuiltInComputation::effect_id));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::LuaComputation) {
    using lumavant::model::LuaComputation;
    static const json::RecordTable<LuaComputation> table("variant ComputationModel::Lua",
        json::required("source_code", &LuaComputation::source_code));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::EffectCapabilities) {
    using lumavant::model::EffectCapabilities;
    static const json::RecordTable<EffectCapabilities> table("EffectCapabilities",
        json::required("category", &EffectCapabilities::category),
        json::required("animated", &EffectCapabilities::animated),
        json::required("audio_reactive", &EffectCapabilities::audio_reactive),
        json::required("composite", &EffectCapabilities::composite),
        json::or_null("min_leds", &EffectCapabilities::min_leds),
        json::required("dimensions", &EffectCapabilities::dimensions));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::EffectDefinition) {
    using lumavant::model::EffectDefinition;
    // "computation" is reached through the hand-written codec at the end, while the other members
    // use tables or the json layer's own codecs. A definition lacking one of these six members
    // does not read.
    static const json::RecordTable<EffectDefinition> table("EffectDefinition",
        json::required("hfx_version", &EffectDefinition::hfx_version),
        json::required("id", &EffectDefinition::id),
        json::required("metadata", &EffectDefinition::metadata),
        json::required("parameter", &EffectDefinition::parameter),
        json::required("computation", &EffectDefinition::computation),
        json::required("capabilities", &EffectDefinition::capabilities));
    return table;
}

namespace lumavant::json {

using model::BuiltInComputation;
using model::ComputationModel;
using model::LuaComputation;

namespace {

constexpr std::string_view kComputationWhat = "internally tagged enum ComputationModel";

const VariantNames& model_names() {
    // The index in this list is what read_variant tests: 0 is BuiltIn and anything else is Lua. A
    // third name added here alone would be read as a Lua script.
    static const VariantNames names{"BuiltIn", "Lua"};
    return names;
}


// Reads the variant's members from the held rest of the object (or of the array).
Status read_variant(Reader& held, std::size_t variant, ComputationModel& out) {
    // Each branch reads into a local and moves it into out only on success, so a failed read
    // leaves out as it was.
    if (variant == 0) {
        BuiltInComputation built_in;
        if (auto s = Codec<BuiltInComputation>::read(held, built_in); !s) return s;
        out.data = std::move(built_in);
    } else {
        LuaComputation lua;
        if (auto s = Codec<LuaComputation>::read(held, lua); !s) return s;
        out.data = std::move(lua);
    }
    return {};
}

}  // namespace

Status Codec<ComputationModel>::read(Reader& r, ComputationModel& out) {
    // Works in two passes because the tag may come last. For {"source_code": "x", "model": "Lua"}
    // the first pass yields variant 1 and holds source_code; a second reader then runs over the
    // held rest and fills a LuaComputation.
    auto tagged = read_internally_tagged(r, kComputationWhat, "model", model_names());
    if (!tagged) return util::err(tagged.error());
    Reader held = r.reader_for(tagged->rest);
    return read_variant(held, tagged->variant, out);
}

void Codec<ComputationModel>::write(Writer& w, const ComputationModel& v) {
    w.begin_object();
    w.key("model");
    // The variant has two alternatives, so a null as_built_in means as_lua points at the script
    // and can be dereferenced in the else branch. A third alternative would need its own branch
    // here, in to_value and in write_value_form.
    if (const auto* built_in = v.as_built_in()) {
        w.string("BuiltIn");
        w.key("effect_id");
        w.string(built_in->effect_id);
    } else {
        w.string("Lua");
        w.key("source_code");
        w.string(v.as_lua()->source_code);
    }
    w.end_object();
}

Value Codec<ComputationModel>::to_value(const ComputationModel& v) {
    if (const auto* built_in = v.as_built_in()) {
        // The order of this list does not show in the result, since a Value keeps its members
        // sorted by key: effect_id comes before model.
        return Value::object({{"model", "BuiltIn"}, {"effect_id", built_in->effect_id}});
    }
    return Value::object({{"model", "Lua"}, {"source_code", v.as_lua()->source_code}});
}

// The members of to_value in its (sorted) order; the script goes straight into the text.
void Codec<ComputationModel>::write_value_form(Writer& w, const ComputationModel& v) {
    w.begin_object();
    // The tag's place differs between the branches because "effect_id" sorts before "model" and
    // "source_code" after it. A new member must go in at its sorted place, or this text no longer
    // matches the one made from to_value.
    if (const auto* built_in = v.as_built_in()) {
        w.key("effect_id");
        w.string(built_in->effect_id);
        w.key("model");
        w.string("BuiltIn");
    } else {
        w.key("model");
        w.string("Lua");
        w.key("source_code");
        w.string(v.as_lua()->source_code);
    }
    w.end_object();
}

}  // namespace lumavant::json
