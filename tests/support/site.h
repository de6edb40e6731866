#pragma once
// A file served by a FaultServer with the faults a test asks for, and the
// helpers the downloader tests share.

#include <openssl/sha.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "core/digest/hex.h"
#include "support/fault_server.h"

namespace taldrove::testkit {

// Bytes that differ at every offset, so a range written at the wrong place
// shows in the digest.
inline std::string patterned(size_t n, uint32_t seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

inline std::string sha256Hex(std::string_view data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  return digest::hexEncode(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

struct Site {
  std::string body;
  // "Accept-Ranges" value of HEAD replies; nullopt leaves the header out.
  std::optional<std::string> acceptRanges = "bytes";
  int headStatus = 200;
  // Content-Length of HEAD replies: the body's size unless set; -1 leaves it out.
  std::optional<int64_t> headLength;
  // Ranges answered "200" with the whole body.
  bool rangesAs200 = false;
  // A status other than 206 for the range starting at this offset.
  std::optional<std::pair<int64_t, int>> failRangeAt;
  // Ranges that start here send only half their bytes, with an honest length.
  std::optional<int64_t> shortRangeAt;
  // Ranges that start here announce their full length and then hang up half way.
  std::optional<int64_t> dropRangeAt;
  // Ranges that start here are answered with the range one byte later (and
  // a Content-Range that says so).
  std::optional<int64_t> wrongRangeAt;
  // A ranged GET that carries If-Range (a resume) is answered 416.
  bool refuseResume = false;
  // Each body is sent in blocks of this size with this pause between them.
  size_t block = 256 * 1024;
  std::chrono::milliseconds pause{0};
  // Bodies cut short by a broken connection (the peer went away).
  std::atomic<int> aborted{0};
  // Sent with HEAD and GET replies when set; a GET whose If-Range differs
  // from it is answered with the whole file, as a server whose file changed.
  std::optional<std::string> etag;
  // The tag HEAD replies give instead, as a server whose file changes
  // between the HEAD and the GETs.
  std::optional<std::string> headEtag;
  // Body bytes sent, over all replies.
  std::atomic<int64_t> sent{0};

  void handle(const RawRequest& req, RawConn& c) {
    int64_t size = static_cast<int64_t>(body.size());
    std::vector<std::string> tag;
    if (etag) tag.push_back("ETag: " + *etag);
    if (req.method == "HEAD") {
      std::vector<std::string> h = tag;
      if (headEtag) h = {"ETag: " + *headEtag};
      int64_t len = headLength.value_or(size);
      if (len >= 0) h.push_back("Content-Length: " + std::to_string(len));
      if (acceptRanges) h.push_back("Accept-Ranges: " + *acceptRanges);
      c.send(replyHead(headStatus, h));
      return;
    }
    std::string ifRange = req.header("if-range");
    if (refuseResume && req.hasRange && !ifRange.empty()) {
      c.send(replyHead(416, {"Content-Length: 0", "Content-Range: bytes */" + std::to_string(size)}));
      return;
    }
    if (!req.hasRange || rangesAs200 || (!ifRange.empty() && (!etag || ifRange != *etag))) {
      tag.push_back("Content-Length: " + std::to_string(size));
      c.send(replyHead(200, tag));
      sendBody(c, body);
      return;
    }
    if (failRangeAt && failRangeAt->first == req.first) {
      c.send(replyHead(failRangeAt->second, {"Content-Length: 0"}));
      return;
    }
    const int64_t first = req.first + (wrongRangeAt == req.first ? 1 : 0);
    int64_t last = std::min(req.last + (wrongRangeAt == req.first ? 1 : 0), size - 1);
    std::string_view slice = std::string_view(body).substr(static_cast<size_t>(first),
                                                           static_cast<size_t>(last - first + 1));
    std::string range = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                        std::to_string(size);
    if (shortRangeAt == req.first) {
      slice = slice.substr(0, slice.size() / 2);
      c.send(replyHead(206, {"Content-Length: " + std::to_string(slice.size()), range}));
      sendBody(c, slice);
      return;
    }
    tag.push_back("Content-Length: " + std::to_string(slice.size()));
    tag.push_back(range);
    c.send(replyHead(206, tag));
    if (dropRangeAt == req.first) {
      sendBody(c, slice.substr(0, slice.size() / 2));
      c.close();
      return;
    }
    sendBody(c, slice);
  }

  void sendBody(RawConn& c, std::string_view data) {
    while (!data.empty()) {
      auto n = std::min(block, data.size());
      if (!c.send(data.substr(0, n))) {
        ++aborted;
        return;
      }
      sent += static_cast<int64_t>(n);
      data.remove_prefix(n);
      if (pause.count() > 0 && !data.empty()) std::this_thread::sleep_for(pause);
    }
  }
};

}  // namespace taldrove::testkit
