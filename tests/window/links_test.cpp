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
      {"app://localhost/", false, false, LinkRoute::Stay},
      {"app://localhost/assets/x.js", false, false, LinkRoute::Stay},
      {"about:blank", false, false, LinkRoute::Stay},
      {"https://taldrove.example/news/1", true, false, LinkRoute::Browser},
      {"HTTP://forum.example/", true, true, LinkRoute::Browser},
      {"https://taldrove.example/", false, true, LinkRoute::Browser},
      // Loaded by a script or a frame, not asked for by the player.
      {"https://taldrove.example/", false, false, LinkRoute::Refuse},
      {"file:///etc/passwd", false, true, LinkRoute::Refuse},
      {"file:///home/p/Wow.exe", true, true, LinkRoute::Refuse},
      {"javascript:alert(1)", true, true, LinkRoute::Refuse},
      {"app://elsewhere/", false, true, LinkRoute::Refuse},
      {"steam://run/1", true, true, LinkRoute::Refuse},
      {"mailto:x@example.com", true, true, LinkRoute::Refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(routeLink(c.uri, c.newWindow, c.userAsked), c.want) << c.uri;
}
