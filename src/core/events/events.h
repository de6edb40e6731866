#pragma once
// The event channel to the page. A sink takes an event name and its payload as
// JSON text. Implementations are thread-safe and keep the order of events sent
// from one thread (first in, first out).

#include <memory>
#include <string>
#include <string_view>

namespace taldrove::events {

class Events {
 public:
  virtual ~Events() = default;
  virtual void emit(std::string_view name, std::string payloadJson) = 0;
};

}  // namespace taldrove::events
