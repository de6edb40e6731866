// The configuration document (TOML) a realm operator writes and a player may edit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)taldrove::config::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
