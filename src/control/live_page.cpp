// The Live Control page served at "/" and "/index.html": src/control/live_page.html, embedded at
// build time with CR LF line ends, and the Content-Security-Policy that allows its one script.
#include "control/rest.h"

#include "control/live_page.inc"

namespace lumavant::control {

const std::string& live_control_page() {
    static const std::string page(kLivePageText, sizeof(kLivePageText) - 1);
    return page;
}

const std::string& live_control_page_csp() {
    static const std::string csp(kLivePageCsp);
    return csp;
}

}  // namespace lumavant::control
