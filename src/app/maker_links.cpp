/*
 * Gives each of the maker's addresses from the environment, or else from a value compiled in.
 */
#include "app/maker_links.h"

#include <cstdlib>

#ifndef LUMAVANT_WEBSITE_URL
#define LUMAVANT_WEBSITE_URL ""
#endif
#ifndef LUMAVANT_HELP_URL
#define LUMAVANT_HELP_URL ""
#endif
#ifndef LUMAVANT_SUPPORT_EMAIL
#define LUMAVANT_SUPPORT_EMAIL ""
#endif

namespace lumavant::app {

namespace {

std::string setting(const char* name, const char* built_in) {
    // A variable that is set but empty still wins over the built-in value, so a link can be
    // switched off at start.
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string(built_in);
}

}  // namespace

MakerLinks maker_links() {
    return {setting("LUMAVANT_WEBSITE_URL", LUMAVANT_WEBSITE_URL), setting("LUMAVANT_HELP_URL", LUMAVANT_HELP_URL),
            setting("LUMAVANT_SUPPORT_EMAIL", LUMAVANT_SUPPORT_EMAIL)};
}

}  // namespace lumavant::app
