// Key pairs and signatures made with Debian's minisign, for the updater's tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "shell/wire.h"
#include "support/e2e_studio.h"
#include "util/fs.h"

namespace lumavant::e2e {

inline bool minisign_available() {
    Child probe = spawn({"sh", "-c", "command -v minisign >/dev/null"}, {}, false);
    return probe.pid > 0 && wait_for(probe.pid, std::chrono::seconds(30)) == 0;
}

struct MinisignPair {
    std::filesystem::path public_file;
    std::filesystem::path secret_file;
    // The base64 of the public-key file, as LUMAVANT_UPDATE_PUBKEY holds it.
    std::string pubkey_setting() const {
        auto text = util::read_file(public_file);
        return text ? shell::base64_encode(*text) : std::string();
    }
};

// A new unencrypted key pair in `folder` named `name`; none when minisign failed.
inline std::optional<MinisignPair> make_minisign_pair(const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::create_directories(folder);
    MinisignPair pair{folder / (name + ".pub"), folder / (name + ".key")};
    Child child = spawn({"minisign", "-G", "-f", "-W", "-p", pair.public_file.string(), "-s", pair.secret_file.string()},
                        {}, true);
    if (child.pid <= 0) return std::nullopt;
    char sink[4096];
    while (::read(child.out, sink, sizeof sink) > 0) {
    }
    ::close(child.out);
    if (wait_for(child.pid, std::chrono::seconds(60)) != 0) return std::nullopt;
    return pair;
}

// The text of the .minisig file of `data` (prehashed, or the legacy format), with `comment` as the
// trusted comment; empty when minisign failed.
inline std::string minisign_sign(const MinisignPair& pair, const std::filesystem::path& folder, const std::string& data,
                                 const std::string& comment, bool legacy = false) {
    std::filesystem::path file = folder / "signed.bin";
    std::filesystem::path signature = folder / "signed.bin.minisig";
    std::filesystem::remove(signature);
    std::ofstream(file, std::ios::binary) << data;
    std::vector<std::string> argv = {"minisign", "-S", "-s", pair.secret_file.string(), "-m", file.string(),
                                     "-x", signature.string(), "-t", comment};
    if (legacy) argv.push_back("-l");
    Child child = spawn(argv, {}, true);
    if (child.pid <= 0) return {};
    char sink[4096];
    while (::read(child.out, sink, sizeof sink) > 0) {
    }
    ::close(child.out);
    if (wait_for(child.pid, std::chrono::seconds(60)) != 0) return {};
    return util::read_file(signature).value_or("");
}

}  // namespace lumavant::e2e
