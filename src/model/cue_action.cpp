/*
 * Turns what a cue does into JSON and back, and keeps a show's sequence shared until someone edits
 * it. The record tables describe the payloads; the codec of the action finds the kind first, then
 * hands the remaining members to the table of that payload. A sequence passes through its shared
 * holder as if it stood there itself. A failed read returns its error before the output is
 * assigned.
 */
#include "model/cue_action.h"

#include "json/tagged.h"

namespace lumavant::model {

SharedSequence::SharedSequence(const SharedSequence&) = default;
SharedSequence::SharedSequence(SharedSequence&&) noexcept = default;
SharedSequence& SharedSequence::operator=(const SharedSequence&) = default;
SharedSequence& SharedSequence::operator=(SharedSequence&&) noexcept = default;
SharedSequence::~SharedSequence() = default;

// The reference is for immediate changes: a copy of this holder made afterwards shares the same
// sequence, so a later write through the old reference would change that copy too. Call it again
// before each round of edits.
Sequence& SharedSequence::edit() {
    // A count of 1 means this holder is alone and edits in place; with 2, the sequence is cloned
    // and the other holder keeps the old one.
    if (held_.use_count() != 1) held_ = std::make_shared<Sequence>(*held_);
    return *held_;
}

util::Result<CueAction> read_cue_action(json::Reader& r) { return json::read<CueAction>(r); }

}  // namespace lumavant::model

LUMAVANT_JSON_RECORD(lumavant::model::SlotSnapshot) {
    using lumavant::model::SlotSnapshot;
    static const json::RecordTable<SlotSnapshot> table("SlotSnapshot",
        json::required("effect_definition", &SlotSnapshot::effect_definition).alias("effekt_definition"),
        json::defaulted("parameter", &SlotSnapshot::parameter),
        json::optional("target_fixture_ids", &SlotSnapshot::target_fixture_ids));
    return table;
}

// The payload tables are named so that their errors read "struct variant CueAction::Look with 1 element".
LUMAVANT_JSON_RECORD(lumavant::model::LookAction) {
    using lumavant::model::LookAction;
    static const json::RecordTable<LookAction> table("variant CueAction::Look",
        json::required("slots", &LookAction::slots));
    return table;
}

LUMAVANT_JSON_RECORD(lumavant::model::ShowAction) {
    using lumavant::model::ShowAction;
    static const json::RecordTable<ShowAction> table("variant CueAction::Show",
        json::required("sequence", &ShowAction::sequence));
    return table;
}

namespace lumavant::json {

using model::CueAction;
using model::LookAction;
using model::ShowAction;

Status Codec<model::SharedSequence>::read(Reader& r, model::SharedSequence& out) {
    model::Sequence sequence;
    if (auto s = Codec<model::Sequence>::read(r, sequence); !s) return s;
    out = model::SharedSequence(std::move(sequence));
    return {};
}

void Codec<model::SharedSequence>::write(Writer& w, const model::SharedSequence& v) { json::write(w, *v); }

Value Codec<model::SharedSequence>::to_value(const model::SharedSequence& v) { return json::to_value(*v); }

namespace {

constexpr std::string_view kCueActionWhat = "internally tagged enum CueAction";

const VariantNames& kind_names() {
    // The order gives the variant index that the read tests: 0 is a look, anything else is read as
    // a show, so a new name here needs its own branch there.
    static const VariantNames names{"look", "show"};
    return names;
}


}  // namespace

// The whole payload (for a show a whole sequence) is buffered before the typed read, because the
// kind may come last.
Status Codec<CueAction>::read(Reader& r, CueAction& out) {
    auto tagged = read_internally_tagged(r, kCueActionWhat, "kind", kind_names());
    if (!tagged) return util::err(tagged.error());
    Reader held = r.reader_for(tagged->rest);
    if (tagged->variant == 0) {
        LookAction look;
        if (auto s = Codec<LookAction>::read(held, look); !s) return s;
        out.data.emplace<LookAction>(std::move(look));
    } else {
        ShowAction show;
        if (auto s = Codec<ShowAction>::read(held, show); !s) return s;
        out.data.emplace<ShowAction>(std::move(show));
    }
    return {};
}

void Codec<CueAction>::write(Writer& w, const CueAction& v) {
    w.begin_object();
    // The keys written below must stay those of the payload tables, or the action could not be
    // read back.
    w.key("kind");
    if (const auto* look = v.as_look()) {
        w.string("look");
        w.key("slots");
        json::write(w, look->slots);
    } else {
        w.string("show");
        w.key("sequence");
        json::write(w, *v.as_show()->sequence);
    }
    w.end_object();
}

Value Codec<CueAction>::to_value(const CueAction& v) {
    if (const auto* look = v.as_look()) {
        return Value::object({{"kind", "look"}, {"slots", json::to_value(look->slots)}});
    }
    return Value::object({{"kind", "show"}, {"sequence", json::to_value(*v.as_show()->sequence)}});
}

}  // namespace lumavant::json
