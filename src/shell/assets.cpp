/*
 * Finds the embedded file that answers a request path and names the content type for a path. The
 * lookup is a chain of exact, case-sensitive searches through the table, where a later form is
 * built only after the earlier ones missed. No state is kept, and the entry returned points into
 * the caller's table, so it is usable only as long as that table's files are.
 */
#include "shell/assets.h"

#include <array>
#include <utility>

#include "util/text.h"

namespace lumavant::shell {

namespace {

const EmbeddedAsset* find_exact(const AssetTable& table, std::string_view path) {
    for (const EmbeddedAsset& asset : table.files) {
        if (asset.path == path) return &asset;
    }
    return nullptr;
}

}  // namespace

const EmbeddedAsset* resolve_asset(const AssetTable& table, std::string_view path) {
    // An empty path counts as "/", which no later step has to treat specially.
    std::string exact(path.empty() ? "/" : path);
    if (const EmbeddedAsset* asset = find_exact(table, exact)) return asset;
    if (const EmbeddedAsset* asset = find_exact(table, exact + ".html")) return asset;
    // With the trailing slashes gone, "/docs" and "/docs/" both look for "/docs/index.html"; "/"
    // shrinks to nothing and gives "/index.html".
    std::string folder = exact;
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    if (const EmbeddedAsset* asset = find_exact(table, folder + "/index.html")) return asset;
    return find_exact(table, "/index.html");
}

std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes = {{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
        {".lua", "text/plain; charset=utf-8"},
    }};
    std::size_t slash = path.rfind('/');
    // Only the last path segment is searched, so the dot in "/v1.2/readme" is not taken for an
    // extension.
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    // The last dot decides: "app.min.js" yields ".js".
    std::string_view extension = name.substr(dot);
    for (const auto& [known, type] : kTypes) {
        if (util::ascii_iequals(extension, known)) return type;
    }
    return "application/octet-stream";
}

}  // namespace lumavant::shell
