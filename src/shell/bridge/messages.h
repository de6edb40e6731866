#pragma once
// The messages both shells exchange with the bootstrap script: a call
// ({"op", "args"}), its answer ({"result"}, or {"error", "kind"}) and an event
// ({"name", "payload"}).

#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/error/kind.h"
#include "core/json/value.h"

namespace taldrove::bridge {

struct CallRequest {
  std::string op;
  json::Value args;  // always an array
};

// Reads {"op": NAME, "args": [...]} from a parsed message; a missing "args"
// is an empty list.
Result<CallRequest> readCall(const json::Value& message);

// {"result": JSON} for a success, {"error": TEXT, "kind": KIND} for a
// failure; the kind (kindName) is what the page decides on.
std::string callAnswer(const Result<std::string>& outcome);
std::string errorAnswer(const Error& error);
// A refusal of the shell's own, before any operation ran.
std::string errorAnswer(std::string_view text, ErrorKind kind = ErrorKind::internal);

// {"name": NAME, "payload": JSON} on one line. The payload is re-encoded, so
// whatever a sender passed reaches the page as compact, script-safe JSON;
// payload text that is not JSON is an error.
Result<std::string> eventMessage(std::string_view name, std::string_view payloadJson);

}  // namespace taldrove::bridge
