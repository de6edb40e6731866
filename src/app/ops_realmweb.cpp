// Bound operations of the realm web services: news, status, latency and
// account registration. The website base and logon address come from the
// build settings.

#include <memory>

#include "app/build_settings.h"
#include "app/operations.h"
#include "core/json/write.h"
#include "core/net/http_client.h"
#include "core/realmweb/news.h"
#include "core/realmweb/ping.h"
#include "core/realmweb/registration.h"
#include "core/realmweb/status.h"

namespace taldrove::app {

void addRealmWebOperations(OperationTable& t) {
  // News and registration share one client, so their connections are reused.
  // The status check makes a client of its own with its 3-second limit.
  auto shared = std::make_shared<const Result<std::shared_ptr<net::Client>>>(net::Client::create());

  t.add("FetchNews", {Arg::serverId}, [shared](App& app, const Args& a) -> Result<std::string> {
    const config::Server* server = TRY(app.findServer(a.text(0)));
    net::Client& client = *TRY(*shared);
    auto items = TRY(realmweb::fetchNews(client, app.context(), *server, buildSettings().realmWebsiteBase));
    return json::encode(items);
  });

  t.add("GetServerStatus", {}, [](App&, const Args&) -> Result<std::string> {
    return json::encode(TRY(realmweb::getServerStatus(buildSettings().realmWebsiteBase)));
  });

  t.add("PingServer", {Arg::text}, [](App&, const Args& a) -> Result<std::string> {
    const std::string_view logons[] = {buildSettings().defaultLogonAddress};
    int64_t ms = TRY(realmweb::pingServer(a.text(0), logons));
    return json::encode(ms);
  });

  // The three values travel to the service only; nothing here logs or keeps them.
  t.add("RegisterAccount", {Arg::text, Arg::text, Arg::text}, [shared](App& app, const Args& a) -> Result<std::string> {
    net::Client& client = *TRY(*shared);
    auto text = TRY(realmweb::registerAccount(client, app.context(), buildSettings().realmWebsiteBase, a.text(0),
                                              a.text(1), a.text(2)));
    return json::encode(text);
  });
}

}  // namespace taldrove::app
