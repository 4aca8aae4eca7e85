#include "model/cue_action.h"

namespace lumavant::model {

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

namespace {

constexpr std::string_view kCueActionWhat = "internally tagged enum CueAction";

const VariantNames& kind_names() {
    static const VariantNames names{"look", "show"};
    return names;
}

Result<std::size_t> read_kind(Reader& r) {
    std::string name;
    if (auto s = r.read_string(name, "variant identifier"); !s) return util::err(s.error());
    auto index = kind_names().find(name);
    if (!index) return r.unknown_variant(name, kind_names());
    return *index;
}

}  // namespace

// The whole payload (for a show a whole sequence) is buffered before the typed read, because the
// kind may come last.
Status Codec<CueAction>::read(Reader& r, CueAction& out) {
    std::optional<std::size_t> kind;
    Content rest;
    if (r.peek() == Token::Array) {
        if (auto s = r.begin_array(kCueActionWhat); !s) return s;
        auto more = r.next_element();
        if (!more) return util::err(more.error());
        if (!*more) return r.missing_field("kind");
        auto k = read_kind(r);
        if (!k) return util::err(k.error());
        kind = *k;
        rest = Content::array();
        for (;;) {
            more = r.next_element();
            if (!more) return util::err(more.error());
            if (!*more) break;
            Content element;
            if (auto s = r.read_content(element); !s) return s;
            rest.push_back(std::move(element));
        }
    } else {
        if (auto s = r.begin_object(kCueActionWhat); !s) return s;
        rest = Content::object();
        std::string_view key;
        for (;;) {
            auto more = r.next_key(key);
            if (!more) return util::err(more.error());
            if (!*more) break;
            if (key == "kind") {
                // A second "kind" is refused before its value is looked at.
                if (kind) return r.duplicate_field("kind");
                auto k = read_kind(r);
                if (!k) return util::err(k.error());
                kind = *k;
            } else {
                std::string held_key(key);  // `key` does not outlive the next read
                Content value;
                if (auto s = r.read_content(value); !s) return s;
                rest.add_member(std::move(held_key), std::move(value));
            }
        }
        if (!kind) return r.missing_field("kind");
    }

    Reader held = r.reader_for(rest);
    if (*kind == 0) {
        LookAction look;
        if (auto s = Codec<LookAction>::read(held, look); !s) return s;
        out.data = std::move(look);
    } else {
        ShowAction show;
        if (auto s = Codec<ShowAction>::read(held, show); !s) return s;
        out.data = std::move(show);
    }
    return {};
}

void Codec<CueAction>::write(Writer& w, const CueAction& v) {
    w.begin_object();
    w.key("kind");
    if (const auto* look = v.as_look()) {
        w.string("look");
        w.key("slots");
        json::write(w, look->slots);
    } else {
        w.string("show");
        w.key("sequence");
        json::write(w, v.as_show()->sequence);
    }
    w.end_object();
}

Value Codec<CueAction>::to_value(const CueAction& v) {
    if (const auto* look = v.as_look()) {
        return Value::object({{"kind", "look"}, {"slots", json::to_value(look->slots)}});
    }
    return Value::object({{"kind", "show"}, {"sequence", json::to_value(v.as_show()->sequence)}});
}

}  // namespace lumavant::json
