#pragma once
// The web user interface's files, built into the program. Paths are absolute ("/index.html").
//
// A request is answered with the entry for exactly its path; failing that, the path with ".html"
// appended, then the path followed by "/index.html", then the start page "/index.html". A file the
// table does not hold therefore answers the start page, never a not-found status.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumavant::shell {

struct EmbeddedAsset {
    std::string_view path;
    std::string_view bytes;
};

struct AssetTable {
    std::span<const EmbeddedAsset> files;
    // "'sha256-<base64>'" of every inline script the pages carry, for the page's policy.
    std::vector<std::string> script_hashes;
};

// The table built into this program. Until the user interface's build supplies its own, it holds
// a small start page.
const AssetTable& embedded_assets();

// The entry that answers `path` (percent-decoded, without the query), or null when the table has
// no start page either.
const EmbeddedAsset* resolve_asset(const AssetTable& table, std::string_view path);

// The Content-Type for a file name by its extension; "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view path);

}  // namespace lumavant::shell
