// The embedded table until the user interface's build provides its own: one start page that says
// what is running. It carries no script, so the page's policy needs no hashes.
#include "shell/assets.h"

namespace lumavant::shell {

namespace {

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

}  // namespace

const AssetTable& embedded_assets() {
    static const AssetTable table{kFiles, {}};
    return table;
}

}  // namespace lumavant::shell
