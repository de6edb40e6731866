#pragma once
// An in-process HTTP server on 127.0.0.1 with an ephemeral port, for tests
// that need replies a real server will not make. Register handlers on
// `server()` (cpp-httplib) before calling start(); stopped in the destructor.

#include <httplib.h>

#include <atomic>
#include <string>
#include <thread>

namespace taldrove::testkit {

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  httplib::Server& server() { return server_; }
  // Binds, starts serving on a thread and waits until it accepts connections.
  void start();
  void stop();
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path
  std::string url(const std::string& path = "") const;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace taldrove::testkit
