// The realm website's replies: the news feed, the server status and the
// registration answer. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/read.h"
#include "core/json/value.h"
#include "core/realmweb/news.h"
#include "core/realmweb/registration.h"
#include "core/realmweb/status.h"

using namespace taldrove;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view doc(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: (void)realmweb::parseFeed(doc); break;
    case 1: (void)realmweb::parseStatusReply(doc); break;
    default:
      if (auto v = json::parse(doc)) (void)realmweb::RegisterResponse::fromJson(*v);
      break;
  }
  return 0;
}
