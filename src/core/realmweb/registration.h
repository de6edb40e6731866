#pragma once
// Creating a game account through the realm website's registration service.

#include <string>
#include <string_view>

#include "core/context/context.h"
#include "core/error/error.h"
#include "core/json/value.h"
#include "core/net/http_client.h"

namespace taldrove::realmweb {

// The service's reply.
struct RegisterResponse {
  bool success = false;
  std::string message;  // why the account was not made

  static Result<RegisterResponse> fromJson(const json::Value& v);
};

// The request body: {"email":…,"password":…,"username":…}, compact.
std::string registrationBody(std::string_view username, std::string_view email, std::string_view password);

// Posts the three values to `websiteBase` + "/register/api" (and once more to
// "/index.php/register/api" when that answers 404) and returns the text to
// show on success. The service judges every value; none is checked here, and
// none is logged or kept. No time limit of its own: `ctx` decides.
Result<std::string> registerAccount(net::Client& client, const Context& ctx, std::string_view websiteBase,
                                    std::string_view username, std::string_view email, std::string_view password);

}  // namespace taldrove::realmweb
