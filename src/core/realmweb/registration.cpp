#include "core/realmweb/registration.h"

#include "core/error/kind.h"
#include "core/json/read.h"
#include "core/json/write.h"
#include "core/realmweb/exchange.h"
#include "core/realmweb/website.h"

namespace taldrove::realmweb {

Result<RegisterResponse> RegisterResponse::fromJson(const json::Value& v) {
  TRY(json::expectObject(v, "a registration reply"));
  RegisterResponse r;
  TRY(json::field(v, "success", r.success));
  TRY(json::field(v, "message", r.message));
  return r;
}

std::string registrationBody(std::string_view username, std::string_view email, std::string_view password) {
  json::Writer w;
  w.beginObject();
  w.member("email", email).member("password", password).member("username", username);
  w.endObject();
  return w.take();
}

namespace {

Result<net::Request> buildPost(std::string url, const std::string& body) {
  TRY(validateUrl(url));
  net::Request req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers = {{"Content-Type", "application/json"}};
  req.body = body;
  return req;
}

}  // namespace

Result<std::string> registerAccount(net::Client& client, const Context& ctx, std::string_view websiteBase,
                                    std::string_view username, std::string_view email, std::string_view password) {
  const std::string body = registrationBody(username, email, password);
  net::Request req = TRY(buildPost(std::string(websiteBase) + "/register/api", body));
  auto ex = exchange(client, ctx, req, kMaxReplyBytes);
  if (!ex) return failWrap("could not connect to registration server", std::move(ex).error());

  // Websites without URL rewriting serve the same script under index.php.
  if (ex->response.status == 404) {
    req = TRY(buildPost(std::string(websiteBase) + "/index.php/register/api", body));
    ex = exchange(client, ctx, req, kMaxReplyBytes);
    if (!ex) return failWrap("could not connect to registration server (fallback)", std::move(ex).error());
  }

  // A body that broke off is judged by what arrived: the status already says
  // whether the account was made.
  const int status = ex->response.status;
  const std::string& text = ex->response.body;
  if (status < 300) {
    auto doc = json::parse(text, kMaxReplyBytes);
    auto reply = doc ? RegisterResponse::fromJson(*doc) : Result<RegisterResponse>(std::unexpected(doc.error()));
    // Services that answer with a page or nothing at all made the account.
    if (!reply) return std::string("Account created successfully!");
    if (reply->success) return std::string("Account registered successfully!");
    return fail(reply->message);
  }
  if (status == 404) return failKind(kHttpStatus, "registration API not set up on server yet (404)");
  // An error page can be large; the message stays readable.
  return failKind(kHttpStatus, "server error (" + std::to_string(status) + "): " + excerpt(text));
}

}  // namespace taldrove::realmweb
