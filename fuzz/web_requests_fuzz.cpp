// Raw requests to the loopback web shell, read as from a connection: HTTP
// parsing, the token and origin checks, routing, the call/drop/dialog bodies
// and the operation table's argument checks. Every operation keeps its real
// argument kinds but answers with its arguments instead of doing its work, so
// no input reaches the network, the player's files or wine.
//
// Besides "no crash": a request that does not carry the token is never
// answered 200 by a route under /bridge/, and no answer to it holds the token.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/embedded_config.h"
#include "app/operations.h"
#include "core/config/config.h"
#include "core/json/write.h"
#include "shell/bridge/page.h"
#include "shell/http/web_shell.h"

using namespace taldrove;

namespace {

constexpr std::string_view kToken = "f00dcafe";

// One request's bytes in, the answer's bytes kept.
class InputStream final : public httplib::Stream {
 public:
  explicit InputStream(std::string_view in) : in_(in) {}
  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    size_t n = std::min(size, in_.size() - pos_);
    std::copy_n(in_.data() + pos_, n, ptr);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (out_.size() < 4096) out_.append(ptr, std::min(size, 4096 - out_.size()));
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 40000;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 8080;
  }
  socket_t socket() const override { return INVALID_SOCKET; }
  const std::string& answer() const { return out_; }

 private:
  std::string_view in_;
  size_t pos_ = 0;
  std::string out_;
};

constexpr bridge::PageFile kFiles[] = {
    {"/index.html", "<!doctype html><html><head><title>t</title></head><body></body></html>"},
    {"/assets/app.js", "console.log(1)"},
};

std::string privateFolder() {
  char tmpl[] = "/tmp/fuzz-web-XXXXXX";
  if (!::mkdtemp(tmpl)) std::abort();
  return tmpl;
}

struct Harness {
  Harness() {
    // Start-up keeps its files in a folder of the fuzzer's own; the update
    // check's https request goes to a closed loopback port.
    std::string home = privateFolder();
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    ::setenv("https_proxy", "http://127.0.0.1:9", 1);
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    config::SetEmbedded(app::embeddedConfig());
    for (const std::string& name : ops.names()) {
      std::vector<app::Arg> kinds = ops.find(name)->args;
      ops.add(name, kinds, [name, kinds](app::App&, const app::Args& args) -> Result<std::string> {
        json::Writer w;
        w.beginObject().member("op", name).key("args").beginArray();
        for (size_t i = 0; i < kinds.size(); ++i) {
          switch (kinds[i]) {
            case app::Arg::Text:
            case app::Arg::ServerId: w.string(args.text(i)); break;
            case app::Arg::Bool: w.boolean(args.boolean(i)); break;
            case app::Arg::TextList:
              w.beginArray();
              for (const auto& t : args.textList(i)) w.string(t);
              w.endArray();
              break;
          }
        }
        w.endArray().endObject();
        return w.take();
      });
    }
    auto s = shell::WebShell::create(ops, bridge::Page(kFiles), {.port = 0, .token = std::string(kToken)});
    if (!s) std::abort();
    shell = *s;
    if (!launcher.startup(shell)) std::abort();
    // Event streams end at once instead of waiting for events.
    shell->stop();
  }
  app::App launcher;
  app::OperationTable ops{launcher};
  std::shared_ptr<shell::WebShell> shell;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* h = new Harness();  // lives for the whole run
  std::string_view request(reinterpret_cast<const char*>(data), size);
  // The gate's reading of the head: within its limits, and it may only take
  // a head for authorised when the head holds the token.
  shell::HeadLimits limits{.maxBytes = 4096, .maxLines = 20, .deadline = {}};
  size_t headEnd = 0;
  if (shell::inspectHead(request, limits, &headEnd) == shell::HeadState::Complete) {
    if (headEnd > limits.maxBytes || headEnd > request.size()) std::abort();
    std::string_view head = request.substr(0, headEnd);
    if (shell::headCarriesToken(head, kToken) && head.find(kToken) == std::string_view::npos) std::abort();
  }
  InputStream stream(request);
  h->shell->answer(stream);
  while (h->shell->chooseFolder("")) {
  }
  // Without the token, only the page's own files (which hold no secret) may
  // be answered 200: every route under /bridge/ answers JSON or an event
  // stream. Nor may any answer to such a request hold the token.
  const std::string& answer = stream.answer();
  if (request.find(kToken) == std::string_view::npos) {
    if (answer.find(kToken) != std::string::npos) std::abort();
    if (answer.starts_with("HTTP/1.1 200") && answer.find("\r\nContent-Type: text/html") == std::string::npos &&
        answer.find("\r\nContent-Type: text/javascript") == std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
