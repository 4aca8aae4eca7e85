#pragma once
// Advatek controller discovery: the Mk1/Mk2 binary request and reply on UDP port 49150 and the Mk3
// (ADAR) request and JSON reply on 49151, and the discovery that runs both passes at once.
// Replies come from the network: every length is checked before the bytes behind it are read.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "util/result.h"

namespace boost::asio {
class io_context;
}

namespace lumavant::protocol {

inline constexpr std::uint16_t kAdvatekMk12Port = 49150;
inline constexpr std::uint16_t kAdvatekMk3Port = 49151;

// One controller found; the field names are those of its JSON form, in its key order.
struct AdvatekControllerInfo {
    std::string ip_adresse;
    std::string mac_adresse;
    std::string modell;
    std::string firmware;
    std::string nickname;
    std::string generation;  // "Mk1/Mk2" or "Mk3"
    std::string protokoll;   // Mk1/Mk2: "sACN", "Art-Net" or "? ({code})"; Mk3: empty
    std::uint8_t anzahl_outputs = 0;

    bool operator==(const AdvatekControllerInfo&) const = default;
};

// The rows of one discovery pass in the order they came, each new row checked against the earlier
// ones through sets of their address and MAC texts (compared exactly), so that a reply costs the
// same however many rows came before it.
//
// A real network has at most a few hundred controllers, but a host that forges a new MAC and
// address in every reply would grow the list and the command's reply without end: a pass keeps at
// most `max_rows` rows and only counts the new ones beyond.
class AdvatekRows {
public:
    static constexpr std::size_t kMaxRows = 1024;
    // Which earlier row a new one repeats: one with its MAC text (the Mk1/Mk2 pass), or one with
    // its address text or its non-empty MAC text (the Mk3 pass, and the merge of both passes).
    enum class Key { Mac, AddressOrMac };
    enum class Add { Added, Known, LeftOut };

    explicit AdvatekRows(Key key, std::size_t max_rows = kMaxRows) : key_(key), max_rows_(max_rows) {}

    Add add(AdvatekControllerInfo row);
    const std::vector<AdvatekControllerInfo>& rows() const { return rows_; }
    std::vector<AdvatekControllerInfo> take();
    // The new rows that came after the list was full.
    std::uint64_t left_out() const { return left_out_; }

private:
    bool known(const AdvatekControllerInfo& row) const;

    Key key_;
    std::size_t max_rows_;
    std::vector<AdvatekControllerInfo> rows_;
    std::unordered_set<std::string> addresses_;  // AddressOrMac only
    std::unordered_set<std::string> macs_;       // Mac: every MAC; AddressOrMac: the non-empty ones
    std::uint64_t left_out_ = 0;
};

std::array<std::uint8_t, 12> build_advatek_mk12_request();
std::array<std::uint8_t, 34> build_advatek_mk3_request();

// A Mk1/Mk2 reply, or none when any check fails. `from` (host byte order) stands in for an address
// field of 0.0.0.0.
std::optional<AdvatekControllerInfo> parse_advatek_mk12_reply(std::span<const std::uint8_t> datagram,
                                                              std::uint32_t from);
// A Mk3 reply, or none when the header or its JSON object cannot be read. `from` is the sender's
// address text, used when the reply names no ipAddr.
std::optional<AdvatekControllerInfo> parse_advatek_mk3_reply(std::span<const std::uint8_t> datagram,
                                                             const std::string& from);

struct AdvatekDiscoveryRequest {
    std::string bind_ip;                        // the interface of the Mk3 multicast (IPv4 text)
    std::optional<std::string> broadcast_addr;  // an extra Mk1/Mk2 target, host without port
    std::optional<std::uint64_t> timeout_ms;    // how long each pass listens; default 3000
    std::size_t max_rows = AdvatekRows::kMaxRows;  // of each pass
};

// Each pass's rows, or the error text that ended its set-up.
struct AdvatekPassResults {
    util::Result<std::vector<AdvatekControllerInfo>> mk12 = std::vector<AdvatekControllerInfo>{};
    util::Result<std::vector<AdvatekControllerInfo>> mk3 = std::vector<AdvatekControllerInfo>{};
};

// Runs the Mk1/Mk2 and the Mk3 pass at once; `done` is called once, on a worker thread.
void discover_advatek_controllers(boost::asio::io_context& io, AdvatekDiscoveryRequest request,
                                  std::function<void(AdvatekPassResults)> done);
// Both passes merged (a failed pass logged and left out); never fails. The "controller found" lines
// are throttled across all discoveries of the process, and a pass that left rows out says once how
// many replies it left out.
void start_advatek_discovery(boost::asio::io_context& io, AdvatekDiscoveryRequest request,
                             std::function<void(std::vector<AdvatekControllerInfo>)> done);

// The Mk1/Mk2 rows first, then the Mk3 rows, each left out when an earlier row has its address or
// its non-empty MAC.
std::vector<AdvatekControllerInfo> merge_advatek_passes(const AdvatekPassResults& passes);

// The compact JSON array of rows, keys in record order.
std::string advatek_controllers_json(const std::vector<AdvatekControllerInfo>& rows);

}  // namespace lumavant::protocol
