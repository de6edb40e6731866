/*
 * Translates between the page's JSON messages and the shell's values. readCall checks an incoming
 * call and fills a CallRequest; callAnswer turns the outcome of an operation into a reply, handing
 * failures to errorAnswer. eventMessage builds the messages that answer no call.
 */
#include "shell/bridge/messages.h"

#include "core/error/kind.h"
#include "core/json/write.h"

namespace taldrove::bridge {

Result<CallRequest> readCall(const json::Value& message) {
  if (!message.isObject()) return failKind(kInvalidArgument, "a call must be a JSON object");
  const json::Value* op = message.member("op");
  if (!op || !op->isString()) return failKind(kInvalidArgument, "a call needs \"op\", the name of an operation");
  CallRequest call{op->text(), json::Value::array()};
  // An explicit null counts as missing, so args keeps the empty array set above.
  if (const json::Value* args = message.member("args"); args && !args->isNull()) {
    if (!args->isArray()) return failKind(kInvalidArgument, op->text() + ": arguments must be a JSON array");
    call.args = *args;
  }
  return call;
}

std::string callAnswer(const Result<std::string>& outcome) {
  if (!outcome) return errorAnswer(outcome.error());
  json::Writer w;
  // The outcome is inserted unparsed, so it must already be JSON text; an empty one becomes null
  // to keep the object well formed.
  w.beginObject().key("result").raw(outcome->empty() ? std::string_view("null") : *outcome).endObject();
  return w.take();
}

std::string errorAnswer(const Error& error) { return errorAnswer(error.message(), kindOf(error)); }

std::string errorAnswer(std::string_view text, ErrorKind kind) {
  json::Writer w;
  w.beginObject().member("error", text).member("kind", kindName(kind)).endObject();
  return w.take();
}

Result<std::string> eventMessage(std::string_view name, std::string_view payloadJson) {
  // An empty payload is sent as null instead of failing the parse.
  auto payload = json::parse(payloadJson.empty() ? std::string_view("null") : payloadJson);
  if (!payload) return failWrap("event " + std::string(name) + ": payload is not JSON", std::move(payload).error());
  json::Writer w;
  w.beginObject().member("name", name).key("payload").value(*payload).endObject();
  return w.take();
}

}  // namespace taldrove::bridge
