/*
 * Runs a cpp-httplib server on a background thread, from a bind on the caller's thread to the join
 * in stop().
 */
#include "support/http_server.h"

#include <chrono>
#include <stdexcept>

namespace taldrove::testkit {

HttpServer::HttpServer() = default;

HttpServer::~HttpServer() { stop(); }

void HttpServer::start() {
  // Bound before the thread exists, so port_ is already set when the listen loop starts.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void HttpServer::stop() {
  // Not joinable before start() or after an earlier stop(), so the destructor may call this again.
  if (thread_.joinable()) {
    server_.stop();
    thread_.join();
  }
}

std::string HttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace taldrove::testkit
