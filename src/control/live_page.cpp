// The page served at "/" and "/index.html". A placeholder until the Live Control page is built: it
// names the API so that a browser shows something useful.
#include "control/rest.h"

namespace lumavant::control {

const std::string& live_control_page() {
    static const std::string page = R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Lumavant Studio Live Control</title></head>
<body>
<h1>Lumavant Studio Live Control</h1>
<p>The REST control API answers under <code>/api/</code>: <code>/api/status</code>, <code>/api/cues</code>,
<code>/api/cue/{id}/go</code>, <code>/api/playback/play</code>, <code>/api/playback/pause</code>,
<code>/api/playback/stop</code>, <code>/api/playback/position?ms=</code>, <code>/api/brightness</code>.</p>
</body>
</html>
)";
    return page;
}

}  // namespace lumavant::control
