#pragma once
// Debian's nginx as a real HTTP peer on 127.0.0.1: ranges, ETag, 304 and
// speed as a production server gives them. Each instance runs in the
// foreground (no daemon, no master process) from the demo realm's nginx
// template (demo/nginx.conf.in), with its configuration, pid file,
// logs and temp folders inside a folder of its own, so it needs no change to
// the system's nginx set-up. Stopped in the destructor.

#include <sys/types.h>

#include <string>

namespace taldrove::testkit {

class Nginx {
 public:
  // Serves the files below `root`. `extraDirectives` go into the server block
  // as written, e.g. "limit_rate 32m;" or "location /x { return 404; }".
  explicit Nginx(const std::string& root, std::string extraDirectives = "");
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  // Starts nginx on a free port and waits until it accepts connections;
  // throws std::runtime_error (with the error log) when it cannot start.
  void start();
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path
  std::string url(const std::string& path = "") const;
  // The access log so far (one line per request, "$request $status").
  std::string accessLog() const;

  static bool available();  // nginx is installed

 private:
  std::string root_;
  std::string extra_;
  std::string prefix_;  // private folder for configuration, logs and temp files
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace taldrove::testkit
