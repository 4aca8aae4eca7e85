#pragma once
// Effect definitions: one whole effect (metadata, parameters, computation, capabilities),
// the unit of an effect package (.hfx) and of every timeline segment.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.h"
#include "model/parameter_definition.h"
#include "util/result.h"

namespace lumavant::model {

struct AuthorInfo {
    std::string name;
    std::optional<std::string> store_id;
    std::optional<std::string> url;

    bool operator==(const AuthorInfo&) const = default;
};

// Times are carried as text and never parsed.
struct EffectMetadata {
    std::string name;
    AuthorInfo author;
    std::string description;
    std::optional<std::string> detailed_description;
    std::string version;
    std::vector<std::string> tags;
    std::optional<std::string> license;
    std::optional<std::string> preview_image;
    std::optional<std::string> preview_animation;
    std::string created_at;
    std::string updated_at;

    bool operator==(const EffectMetadata&) const = default;
};

// A built-in effect, looked up in the effect registry by its id.
struct BuiltInComputation {
    std::string effect_id;

    bool operator==(const BuiltInComputation&) const = default;
};

// A Lua 5.4 script, the whole text.
struct LuaComputation {
    std::string source_code;

    bool operator==(const LuaComputation&) const = default;
};

// Tagged in JSON by its member "model": "BuiltIn" or "Lua".
struct ComputationModel {
    std::variant<BuiltInComputation, LuaComputation> data;

    static ComputationModel built_in(std::string effect_id) { return {BuiltInComputation{std::move(effect_id)}}; }
    static ComputationModel lua(std::string source_code) { return {LuaComputation{std::move(source_code)}}; }

    const BuiltInComputation* as_built_in() const { return std::get_if<BuiltInComputation>(&data); }
    const LuaComputation* as_lua() const { return std::get_if<LuaComputation>(&data); }

    bool operator==(const ComputationModel&) const = default;
};

enum class EffectCategory { Static, Animated, Reactive, Composite, Tool };
enum class Dimension { Strip1D, Matrix2D };

std::string_view effect_category_name(EffectCategory category);
std::string_view dimension_name(Dimension dimension);

struct EffectCapabilities {
    EffectCategory category = EffectCategory::Animated;
    bool animated = false;
    bool audio_reactive = false;
    bool composite = false;
    std::optional<std::uint64_t> min_leds;
    std::vector<Dimension> dimensions;

    bool operator==(const EffectCapabilities&) const = default;
};

struct EffectDefinition {
    std::string hfx_version;  // compared with nothing
    std::string id;
    EffectMetadata metadata;
    ParameterDefinitions parameter;
    ComputationModel computation;
    EffectCapabilities capabilities;

    bool operator==(const EffectDefinition&) const = default;
};

// Definitions own everything by value, so this copy is deep.
inline EffectDefinition clone_effect_definition(const EffectDefinition& definition) { return definition; }

// JSON forms:

// One definition at the reader's position; what may follow is the caller's rule.
util::Result<EffectDefinition> read_effect_definition(json::Reader& r);
// A whole text holding one definition (an effect package); only white space may follow it.
util::Result<EffectDefinition> parse_effect_definition_json(std::string_view text);

// Every member in declaration order, none left out; "computation" writes "model" first.
void write_effect_definition_pretty(json::Writer& w, const EffectDefinition& definition);
// The package text: indented by two spaces, no line feed after the closing brace.
std::string write_effect_definition_pretty(const EffectDefinition& definition);
// Members sorted by key, as in every Value.
json::Value effect_definition_to_json_value(const EffectDefinition& definition);

// Definitions the back end makes itself:

// Which caller writes the description of a built-in definition.
enum class BuiltInDescriptionLanguage { German, English };

// A built-in effect: id and name are the effect id, author "Lumavant", licence MIT, fixed times,
// an empty parameter list (the effects subsystem fills in the effect's own).
EffectDefinition make_builtin_effect_definition(std::string_view effect_id,
                                                BuiltInDescriptionLanguage language = BuiltInDescriptionLanguage::German);

// A script effect started from the user interface; an absent name becomes "Custom Lua Script".
EffectDefinition make_lua_effect_definition(std::optional<std::string> name, std::string source_code,
                                            ParameterDefinitions parameters);

// A script effect made into a package from the script editor.
EffectDefinition make_hfx_script_definition(std::string name, std::string description, std::string source_code,
                                            ParameterDefinitions parameters);

// A script effect run by the MCP server; an absent name becomes "MCP Lua Script".
EffectDefinition make_mcp_lua_effect_definition(std::optional<std::string> name, std::string source_code,
                                                ParameterDefinitions parameters);

}  // namespace lumavant::model

LUMAVANT_JSON_ENUM(lumavant::model::EffectCategory);
LUMAVANT_JSON_ENUM(lumavant::model::Dimension);
LUMAVANT_JSON_RECORD(lumavant::model::AuthorInfo);
LUMAVANT_JSON_RECORD(lumavant::model::EffectMetadata);
LUMAVANT_JSON_RECORD(lumavant::model::BuiltInComputation);
LUMAVANT_JSON_RECORD(lumavant::model::LuaComputation);
LUMAVANT_JSON_RECORD(lumavant::model::EffectCapabilities);
LUMAVANT_JSON_RECORD(lumavant::model::EffectDefinition);

namespace lumavant::json {

// Tagged by its member "model", which may stand anywhere in the object: the other members are
// held until the tag is known.
template <>
struct Codec<model::ComputationModel> : codec::Tag {
    using value_type = model::ComputationModel;
    static Status read(Reader& r, model::ComputationModel& out);
    static void write(Writer& w, const model::ComputationModel& v);
    static Value to_value(const model::ComputationModel& v);
    static void write_value_form(Writer& w, const model::ComputationModel& v);
};

}  // namespace lumavant::json
