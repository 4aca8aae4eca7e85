/*
 * Builds the two discovery requests, turns replies into rows of one common type, keeps repeats out
 * and writes the rows as JSON. A received datagram goes to the parser of its generation, which
 * gives a row or nothing, and AdvatekRows::add then decides whether that row is new. Once both
 * passes have ended, merge_advatek_passes feeds their rows through a fresh AdvatekRows. The
 * builders and parsers hold no state and touch no socket; what has been seen so far lives in
 * AdvatekRows.
 */
#include "protocol/advatek.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "json/reader.h"
#include "json/writer.h"
#include "logging/log.h"
#include "protocol/text.h"
#include "protocol/udp_socket.h"
#include "util/text.h"

namespace lumavant::protocol {

namespace {

bool starts_with(std::span<const std::uint8_t> datagram, std::string_view magic) {
    return datagram.size() >= magic.size() && std::memcmp(datagram.data(), magic.data(), magic.size()) == 0;
}

// Model and firmware texts: lossy UTF-8, trailing NULs dropped, then white space trimmed.
std::string reply_text(std::span<const std::uint8_t> bytes) {
    std::string text = decode_utf8_lossy(bytes);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return std::string(util::trim(text, util::kAsciiWhiteSpace));
}

std::string protocol_text(std::uint8_t code) {
    switch (code) {
        case 0: return "sACN";
        case 1: return "Art-Net";
        default: return fmt::format("? ({})", code);
    }
}

struct AdarReplyJson {
    std::optional<std::string> ip_addr;
    std::optional<std::string> prod_name;
    std::optional<std::string> fw_ver;
    std::optional<std::string> mac;
    std::optional<std::string> nickname;
};

// The JSON object of a Mk3 reply: the five members are each a string or null and optional; others
// are skipped; a member given twice, another type or text after the object fails.
util::Result<AdarReplyJson> read_adar_reply(std::string_view text) {
    json::Reader r(text);
    if (auto s = r.begin_object("struct AdarReplyJson"); !s) return util::err(s.error());
    AdarReplyJson reply;
    // A member's position in the table below is also its index into seen.
    struct Member {
        std::string_view key;
        std::optional<std::string> AdarReplyJson::*field;
    };
    constexpr Member kMembers[] = {{"ipAddr", &AdarReplyJson::ip_addr},
                                   {"prodName", &AdarReplyJson::prod_name},
                                   {"fwVer", &AdarReplyJson::fw_ver},
                                   {"mac", &AdarReplyJson::mac},
                                   {"nickname", &AdarReplyJson::nickname}};
    // Kept apart from the optionals because a null leaves its field empty: in
    // {"mac":null,"mac":"x"} the second mac still has to count as a duplicate.
    bool seen[std::size(kMembers)] = {};
    std::string_view key;
    for (;;) {
        auto more = r.next_key(key);
        if (!more) return util::err(more.error());
        if (!*more) break;
        auto member = std::find_if(std::begin(kMembers), std::end(kMembers),
                                   [&](const Member& m) { return m.key == key; });
        if (member == std::end(kMembers)) {
            if (auto s = r.skip(); !s) return util::err(s.error());
            continue;
        }
        std::size_t index = static_cast<std::size_t>(member - std::begin(kMembers));
        if (seen[index]) return r.duplicate_field(member->key);
        seen[index] = true;
        auto null = r.read_null_if_present();
        if (!null) return util::err(null.error());
        if (*null) continue;
        std::string value;
        if (auto s = r.read_string(value); !s) return util::err(s.error());
        reply.*(member->field) = std::move(value);
    }
    if (auto s = r.finish(); !s) return util::err(s.error());
    return reply;
}

}  // namespace

// Byte 10 is 1 here while the reply parser wants 2 there, so the pass does not take its own
// broadcast, when it hears it, for a controller.
std::array<std::uint8_t, 12> build_advatek_mk12_request() {
    return {'A', 'd', 'v', 'a', 't', 'e', 'c', 'h', 0x00, 0x00, 0x01, 0x06};
}

// The reply parser wants 0x21 and 2 in bytes 8 and 9, where this request has 0x12 and 1, so the
// two cannot be confused.
std::array<std::uint8_t, 34> build_advatek_mk3_request() {
    std::array<std::uint8_t, 34> request{};
    std::memcpy(request.data(), "DiscProt", 8);
    request[8] = 0x12;
    request[9] = 0x01;
    request[10] = 0x01;
    request[11] = 0x01;
    std::fill(request.begin() + 12, request.begin() + 20, 0xFF);
    // bytes 20..25 stay 0
    std::fill(request.begin() + 26, request.begin() + 32, 0xFF);
    // bytes 32..33 stay 0
    return request;
}

std::optional<AdvatekControllerInfo> parse_advatek_mk12_reply(std::span<const std::uint8_t> d, std::uint32_t from) {
    // The size checks grow step by step: 13 bytes cover d[10], 20 cover the model length in d[19],
    // and only then can the later offsets be worked out.
    if (d.size() < 13 || !starts_with(d, "Advatech") || d[10] != 2) return std::nullopt;
    if (d.size() < 20) return std::nullopt;
    std::size_t model_length = d[19];
    if (d.size() < 25 + model_length) return std::nullopt;  // through the firmware length byte
    // With a model of 10 bytes and a firmware text of 5, the firmware length is at 34, its text at
    // 35 to 39 and p is 40. The datagram then needs 64 bytes, the last being the output count at
    // 63. Both lengths are single bytes, so p is at most 535 and cannot overflow.
    std::size_t firmware_length = d[24 + model_length];
    std::size_t p = 25 + model_length + firmware_length;
    if (d.size() < p + 24) return std::nullopt;

    AdvatekControllerInfo row;
    std::uint32_t ip = (std::uint32_t{d[p + 1]} << 24) | (std::uint32_t{d[p + 2]} << 16) |
                       (std::uint32_t{d[p + 3]} << 8) | d[p + 4];
    row.ip_adresse = format_ipv4(ip != 0 ? ip : from);
    row.mac_adresse =
        fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", d[13], d[14], d[15], d[16], d[17], d[18]);
    row.modell = reply_text(d.subspan(20, model_length));
    row.firmware = reply_text(d.subspan(25 + model_length, firmware_length));
    row.generation = "Mk1/Mk2";
    row.protokoll = protocol_text(d[p + 18]);
    row.anzahl_outputs = d[p + 23];
    return row;
}

std::optional<AdvatekControllerInfo> parse_advatek_mk3_reply(std::span<const std::uint8_t> d, const std::string& from) {
    if (d.size() < 13 || !starts_with(d, "DiscProt") || d[8] != 0x21 || d[9] != 2) return std::nullopt;
    std::string_view rest(reinterpret_cast<const char*>(d.data()) + 12, d.size() - 12);
    // Bytes after the object, such as zero padding, would make the reader fail, so the text is cut
    // behind the last brace. Without a brace it stays whole and the reader rejects it.
    std::size_t last_brace = rest.rfind('}');
    if (last_brace != std::string_view::npos) rest = rest.substr(0, last_brace + 1);
    auto reply = read_adar_reply(rest);
    if (!reply) return std::nullopt;

    AdvatekControllerInfo row;
    row.ip_adresse = reply->ip_addr.value_or(from);
    row.mac_adresse = reply->mac.value_or("");
    row.modell = reply->prod_name.value_or("");
    row.firmware = reply->fw_ver.value_or("");
    row.nickname = reply->nickname.value_or("");
    row.generation = "Mk3";
    row.anzahl_outputs = 0;
    return row;
}

// The empty MAC is exempt under AddressOrMac, or two controllers that report none would pass for
// the same one.
bool AdvatekRows::known(const AdvatekControllerInfo& row) const {
    if (key_ == Key::Mac) return macs_.contains(row.mac_adresse);
    return addresses_.contains(row.ip_adresse) || (!row.mac_adresse.empty() && macs_.contains(row.mac_adresse));
}

AdvatekRows::Add AdvatekRows::add(AdvatekControllerInfo row) {
    // Tested before the limit, so a repeat of a kept row is still Known when the list is full and
    // is not counted as left out.
    if (known(row)) return Add::Known;
    if (rows_.size() >= max_rows_) {
        // The row is not entered in the sets, so the count is of replies: a left-out controller
        // that answers twice adds 2.
        ++left_out_;
        return Add::LeftOut;
    }
    // The sets take their copies before the row is moved into the list, since the move may empty
    // its strings.
    if (key_ == Key::AddressOrMac) addresses_.insert(row.ip_adresse);
    if (key_ == Key::Mac || !row.mac_adresse.empty()) macs_.insert(row.mac_adresse);
    rows_.push_back(std::move(row));
    return Add::Added;
}

std::vector<AdvatekControllerInfo> AdvatekRows::take() {
    addresses_.clear();
    macs_.clear();
    return std::exchange(rows_, {});
}

// The key is stricter than that of the Mk1/Mk2 pass: two of its rows with different MACs but the
// same address both come in here, and just the first goes out.
std::vector<AdvatekControllerInfo> merge_advatek_passes(const AdvatekPassResults& passes) {
    // Each pass is bounded already; the merge holds what both bring.
    AdvatekRows rows(AdvatekRows::Key::AddressOrMac, std::numeric_limits<std::size_t>::max());
    for (const auto* pass : {&passes.mk12, &passes.mk3}) {
        if (!*pass) {
            LV_LOG_WARN("lumavant_studio_lib::protocol::advatek", "Advatek discovery pass failed: {}", pass->error());
            continue;
        }
        for (const AdvatekControllerInfo& row : pass->value()) rows.add(row);
    }
    return rows.take();
}

std::string advatek_controllers_json(const std::vector<AdvatekControllerInfo>& rows) {
    std::string out;
    json::Writer w(out, json::Style::Compact);
    w.begin_array();
    for (const AdvatekControllerInfo& row : rows) {
        // The same eight keys are written for both generations; a text the reply did not give goes
        // out as an empty string.
        w.begin_object();
        w.key("ip_adresse");
        w.string(row.ip_adresse);
        w.key("mac_adresse");
        w.string(row.mac_adresse);
        w.key("modell");
        w.string(row.modell);
        w.key("firmware");
        w.string(row.firmware);
        w.key("nickname");
        w.string(row.nickname);
        w.key("generation");
        w.string(row.generation);
        w.key("protokoll");
        w.string(row.protokoll);
        w.key("anzahl_outputs");
        w.u64(row.anzahl_outputs);
        w.end_object();
    }
    w.end_array();
    return out;
}

}  // namespace lumavant::protocol
