// The embedded table. A build with the user interface (scripts/build) generates its files into
// "shell/ui_assets.inc" in the build folder; without it, one start page says what is running. That
// page carries no script, so its policy needs no hashes.
#include "shell/assets.h"

namespace lumavant::shell {

namespace {

#if defined(LUMAVANT_HAVE_UI_ASSETS)
#include "shell/ui_assets.inc"
#else
constexpr std::string_view kStartPage = R"(<!doctype html>
<html lang="de">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Lumavant Studio</title>
<link rel="icon" href="data:,">
<style>
body { font-family: system-ui, sans-serif; background: #15171c; color: #e6e8ee; margin: 0;
       display: flex; align-items: center; justify-content: center; height: 100vh; }
main { text-align: center; }
h1 { font-weight: 600; letter-spacing: 0.02em; }
p { color: #9aa0ad; }
</style>
</head>
<body>
<main>
<h1>Lumavant Studio</h1>
<p>The back end is running. The user interface is not part of this build.</p>
</main>
</body>
</html>
)";

constexpr EmbeddedAsset kFiles[] = {
    {"/index.html", kStartPage},
};

const std::vector<std::string> kScriptHashes;
#endif

}  // namespace

const AssetTable& embedded_assets() {
    static const AssetTable table{kFiles, kScriptHashes};
    return table;
}

}  // namespace lumavant::shell
