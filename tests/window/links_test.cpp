// Where the window lets a navigation go.

#include <gtest/gtest.h>

#include "shell/gtk/links.h"

using taldrove::shell::LinkRoute;
using taldrove::shell::routeLink;

TEST(WindowLinks, OnlyThePageStaysAndOnlyWebAddressesGoToTheBrowser) {
  struct Case {
    const char* uri;
    bool newWindow;
    bool userAsked;
    LinkRoute want;
  } cases[] = {
      {"app://localhost/", false, false, LinkRoute::stay},
      {"app://localhost/assets/x.js", false, false, LinkRoute::stay},
      {"about:blank", false, false, LinkRoute::stay},
      {"https://taldrove.example/news/1", true, false, LinkRoute::browser},
      {"HTTP://forum.example/", true, true, LinkRoute::browser},
      {"https://taldrove.example/", false, true, LinkRoute::browser},
      // Loaded by a script or a frame, not asked for by the player.
      {"https://taldrove.example/", false, false, LinkRoute::refuse},
      {"file:///etc/passwd", false, true, LinkRoute::refuse},
      {"file:///home/p/Wow.exe", true, true, LinkRoute::refuse},
      {"javascript:alert(1)", true, true, LinkRoute::refuse},
      {"app://elsewhere/", false, true, LinkRoute::refuse},
      {"steam://run/1", true, true, LinkRoute::refuse},
      {"mailto:x@example.com", true, true, LinkRoute::refuse},
  };
  // All rows share this one check, so the address is printed to tell which of them failed.
  for (const auto& c : cases) EXPECT_EQ(routeLink(c.uri, c.newWindow, c.userAsked), c.want) << c.uri;
}
