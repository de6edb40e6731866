#pragma once
#include <string_view>

// Symbols of the embedded file (cmake/Embed.cmake) keep their assembler names.
// NOLINTBEGIN(readability-identifier-naming)
extern "C" const char embedded_config_start[];
extern "C" const char embedded_config_end[];
// NOLINTEND(readability-identifier-naming)

namespace taldrove::app {

// The config.toml this executable was built with.
inline std::string_view embeddedConfig() {
  return {embedded_config_start, static_cast<size_t>(embedded_config_end - embedded_config_start)};
}

}  // namespace taldrove::app
