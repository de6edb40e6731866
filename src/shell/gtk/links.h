#pragma once
// Where the window lets a navigation go: the launcher's own page stays in the
// web view; http and https addresses the player opens go to the default
// browser; everything else is refused.

#include <string_view>

namespace taldrove::shell {

enum class LinkRoute { stay, browser, refuse };

// `userAsked`: the navigation comes from a click (or the page opens a new
// window for one). Outside addresses loaded without one (frames, redirects
// of scripts) are refused, so no outside page ever runs inside the window.
LinkRoute routeLink(std::string_view uri, bool newWindow, bool userAsked);

}  // namespace taldrove::shell
