#pragma once
// What a cue does: restore a look (a set of running effects) or play a show (a whole sequence).
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/json.h"
#include "model/effect_definition.h"
#include "model/parameter_value.h"
#include "model/sequence.h"

namespace lumavant::model {

// One running effect of a look.
struct SlotSnapshot {
    EffectDefinition effect_definition;  // also read from the key "effekt_definition"
    ParameterMap parameter;
    std::optional<std::vector<std::string>> target_fixture_ids;  // none: no target list

    bool operator==(const SlotSnapshot&) const = default;
};

struct LookAction {
    std::vector<SlotSnapshot> slots;

    bool operator==(const LookAction&) const = default;
};

// A show's sequence, shared by every copy of its cue and by the render loop's load of it: a cue is
// copied out of the state for each trigger, and a show can be megabytes. What it holds never
// changes once shared; `edit` first makes a copy of its own when another holder shares it.
class SharedSequence {
public:
    SharedSequence() : held_(std::make_shared<Sequence>()) {}
    explicit SharedSequence(Sequence sequence) : held_(std::make_shared<Sequence>(std::move(sequence))) {}
    // Out of line: inlined into a variant's moves, g++ 12 takes the shared count for uninitialised.
    SharedSequence(const SharedSequence&);
    SharedSequence(SharedSequence&&) noexcept;
    SharedSequence& operator=(const SharedSequence&);
    SharedSequence& operator=(SharedSequence&&) noexcept;
    ~SharedSequence();

    const Sequence& operator*() const { return *held_; }
    const Sequence* operator->() const { return held_.get(); }
    // The immutable sequence itself, for holders that outlive this cue.
    std::shared_ptr<const Sequence> shared() const { return held_; }
    Sequence& edit();

    bool operator==(const SharedSequence& other) const { return held_ == other.held_ || *held_ == *other.held_; }

private:
    std::shared_ptr<Sequence> held_;  // never null, but in a moved-from one
};

struct ShowAction {
    SharedSequence sequence;

    bool operator==(const ShowAction&) const = default;
};

// Tagged in JSON by its member "kind": "look" or "show", which may stand anywhere in the object.
struct CueAction {
    std::variant<LookAction, ShowAction> data;

    const LookAction* as_look() const { return std::get_if<LookAction>(&data); }
    const ShowAction* as_show() const { return std::get_if<ShowAction>(&data); }

    bool operator==(const CueAction&) const = default;
};

// Reads one cue action at the reader's position: an object whose "kind" may stand anywhere (the
// other members are buffered until it is known), or the array form [kind, payload].
util::Result<CueAction> read_cue_action(json::Reader& r);

}  // namespace lumavant::model

LUMAVANT_JSON_RECORD(lumavant::model::SlotSnapshot);
LUMAVANT_JSON_RECORD(lumavant::model::LookAction);
LUMAVANT_JSON_RECORD(lumavant::model::ShowAction);

namespace lumavant::json {

// Written and read as the sequence it holds.
template <>
struct Codec<model::SharedSequence> : codec::Tag {
    using value_type = model::SharedSequence;
    static Status read(Reader& r, model::SharedSequence& out);
    static void write(Writer& w, const model::SharedSequence& v);
    static Value to_value(const model::SharedSequence& v);
};

// Read as read_cue_action does. Cue actions are only read by the system; the writers give
// {"kind": ..., "slots" | "sequence": ...} for callers that hold one in a record of their own.
template <>
struct Codec<model::CueAction> : codec::Tag {
    using value_type = model::CueAction;
    static Status read(Reader& r, model::CueAction& out);
    static void write(Writer& w, const model::CueAction& v);
    static Value to_value(const model::CueAction& v);
};

}  // namespace lumavant::json
