/*
 * Runs a record's member table: it reads an object or an array into a record and writes the record
 * back as text or as a Value. The constructor derives two orders from the declared members, one
 * for looking up keys and one for the sorted output, and nothing changes them later. Reading state
 * lives in local variables, so one table can serve nested reads of its own record type. The record
 * passes through as an untyped pointer that only each member's ops cast back, so it must point to
 * the type the table was built for.
 */
#include "json/record.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace lumavant::json {

namespace codec {

std::string array_length_text(std::size_t n) { return "an array of length " + std::to_string(n); }

}  // namespace codec

namespace detail {

VariantNames variant_names(const std::vector<std::string_view>& names) { return VariantNames(names); }

namespace {

// Length decides first, so "zz" stands before "abc"; bytes are compared only between keys of equal
// length. The sort of by_key_ and the search in find must both use this order.
bool shorter_or_before(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return std::memcmp(a.data(), b.data(), a.size()) < 0;
}

}  // namespace

RecordCore::RecordCore(std::string_view name, std::vector<MemberEntry> members)
    : name_(name), what_("struct " + std::string(name)), members_(std::move(members)) {
    // read_object marks each member in one 64-bit mask, so a member index must stay below 64.
    assert(members_.size() <= 64);
    what_length_ = what_ + " with " + std::to_string(members_.size()) +
                   (members_.size() == 1 ? " element" : " elements");
    for (std::size_t i = 0; i < members_.size(); ++i) {
        MemberEntry& m = members_[i];
        m.key_text = member_key_text(m.key);
        by_key_.push_back({m.key, i});
        if (!m.alias.empty()) by_key_.push_back({m.alias, i});
        for (std::size_t j = 0; j < i; ++j) {
            // A member whose key already belongs to an earlier one must not be taken by the
            // shortcuts, since the earlier member owns that key.
            if (members_[j].key == m.key || members_[j].alias == m.key) m.finds_itself = false;
        }
        m.expected_in_order = m.finds_itself && !m.key.empty() && is_plain_key(m.key);
        if (m.written) value_order_.push_back(i);
    }
    // Equal keys end up side by side in declaration order, which the duplicate scan in
    // write_value_form relies on.
    std::stable_sort(value_order_.begin(), value_order_.end(),
                     [&](std::size_t a, std::size_t b) { return members_[a].key < members_[b].key; });
    // A key given twice (as a key or an alias) keeps its first member, as a search in declaration
    // order would find it.
    std::stable_sort(by_key_.begin(), by_key_.end(),
                     [](const KeyIndex& a, const KeyIndex& b) { return shorter_or_before(a.key, b.key); });
}

std::size_t RecordCore::find(std::string_view key, std::size_t guess) const {
    if (guess < members_.size() && members_[guess].finds_itself && same_bytes(members_[guess].key, key)) return guess;
    auto at = std::lower_bound(by_key_.begin(), by_key_.end(), key, [](const KeyIndex& entry, std::string_view k) {
        return shorter_or_before(entry.key, k);
    });
    std::size_t found = members_.size();
    // Equal entries are adjacent, and the smallest member index among them wins.
    for (; at != by_key_.end() && same_bytes(at->key, key); ++at) found = std::min(found, at->member);
    return found;
}

Status RecordCore::read(Reader& r, void* record) const {
    switch (r.peek()) {
        case Token::Object: return read_object(r, record);
        case Token::Array: return read_array(r, record);
        default: return r.begin_object(what_);  // fails: the invalid-type or end-of-input error
    }
}

Status RecordCore::read_object(Reader& r, void* record) const {
    if (auto s = r.begin_object(what_); !s) return s;
    std::uint64_t seen = 0;
    std::size_t guess = 0;
    std::string_view key;
    for (;;) {
        // Objects mostly list their members in declaration order: the reader is told the key of the
        // one after the last and takes it in place when it comes.
        // (Not a member already read: its duplicate error stands before the colon.)
        const bool expect = guess < members_.size() && members_[guess].expected_in_order &&
                            !(seen & (std::uint64_t{1} << guess));
        // This must view the stored key itself, because the check after next_key compares
        // addresses, not bytes.
        const std::string_view expected = expect ? std::string_view(members_[guess].key) : std::string_view();
        auto more = r.next_key(key, expected);
        if (!more) return util::err(more.error());
        if (!*more) break;
        const bool next_in_order = !expected.empty() && key.data() == expected.data();
        const std::size_t i = next_in_order ? guess : find(key, guess);
        if (i == members_.size()) {
            if (auto s = r.skip(); !s) return s;
            // An unknown key leaves guess alone, so the member expected before it is still
            // expected after it.
            continue;
        }
        // With members id, name, group, reading "name" first sets guess to 2. If "id" comes next,
        // find returns 0 and guess becomes 1, which is already seen, so no key is expected then.
        guess = i + 1;
        const std::uint64_t bit = std::uint64_t{1} << i;
        // Checked before the value is read, so the first value is not overwritten; the error names
        // the main key even when the alias was met.
        if (seen & bit) return r.duplicate_field(members_[i].key);
        seen |= bit;
        if (auto s = members_[i].ops->read(r, record); !s) return s;
    }
    // Defaults wait until the object has closed, since a member may come in any position.
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (seen & (std::uint64_t{1} << i)) continue;
        const auto& m = members_[i];
        if (m.presence == Presence::Required) return r.missing_field(m.key);
        m.ops->set_default(record);
    }
    return {};
}

Status RecordCore::read_array(Reader& r, void* record) const {
    if (auto s = r.begin_array(what_); !s) return s;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        auto more = r.next_element();
        if (!more) return util::err(more.error());
        if (!*more) {
            // The array ended: the rest must have stated defaults.
            for (std::size_t j = i; j < members_.size(); ++j) {
                // OrNull fails here too, unlike in an object. The length reported is the index of
                // the first member that cannot be left off: with required, defaulted, required and
                // one element, it is 2.
                if (members_[j].presence != Presence::Defaulted) return r.invalid_length(j, what_length_);
                members_[j].ops->set_default(record);
            }
            return {};
        }
        if (auto s = members_[i].ops->read(r, record); !s) return s;
    }
    // Without members the loop above never asks for an element, so an empty array has to be
    // recognised here.
    if (members_.empty()) {
        auto more = r.next_element();
        if (!more) return util::err(more.error());
        if (!*more) return {};
    }
    return r.end_array();
}

void RecordCore::write(Writer& w, const void* record) const {
    w.begin_object();
    for (const auto& m : members_) {
        if (!m.written) continue;
        if (m.omit_when_none && m.ops->is_none(record)) continue;
        w.member_key(m.key_text);
        m.ops->write(w, record);
    }
    w.end_object();
}

Value RecordCore::to_value(const void* record) const {
    std::vector<Member> members;
    members.reserve(members_.size());
    for (const auto& m : members_) {
        if (!m.written) continue;
        if (m.omit_when_none && m.ops->is_none(record)) continue;
        members.push_back(Member{m.key, m.ops->to_value(record)});
    }
    return Value(Object::from_members(std::move(members)));
}

void RecordCore::write_value_form(Writer& w, const void* record) const {
    auto left_out = [&](std::size_t i) { return members_[i].omit_when_none && members_[i].ops->is_none(record); };
    w.begin_object();
    for (std::size_t at = 0; at < value_order_.size(); ++at) {
        const std::size_t i = value_order_[at];
        if (left_out(i)) continue;
        // Of a key given twice the Value keeps the later member.
        bool later = false;
        for (std::size_t next = at + 1; next < value_order_.size() && members_[value_order_[next]].key == members_[i].key;
             ++next) {
            // A later member that is left out does not displace this one, just as to_value never
            // adds it.
            if (!left_out(value_order_[next])) later = true;
        }
        if (later) continue;
        w.member_key(members_[i].key_text);
        members_[i].ops->write_value_form(w, record);
    }
    w.end_object();
}

}  // namespace detail

Result<Value> parse_value(std::string_view text) { return parse<Value>(text); }

}  // namespace lumavant::json
