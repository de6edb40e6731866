/*
 * Checks a call's name and JSON arguments, then runs the handler registered for it. The
 * constructor fills the table through one function per area. The text form of call() parses its
 * arguments and passes them to the other form, which checks their shape, waits for start-up,
 * checks realm ids and runs the handler within a CallRecord.
 */
#include "app/operations.h"

#include <algorithm>

#include "app/activity.h"
#include "core/error/kind.h"
#include "core/json/write.h"

namespace taldrove::app {

std::vector<std::string> Args::textList(size_t i) const {
  std::vector<std::string> out;
  const auto& v = array_.items()[i];
  // argMatches() lets null through for a list, so it must be handled here before items() is read.
  if (v.isNull()) return out;
  for (const auto& item : v.items()) out.push_back(item.text());
  return out;
}

OperationTable::OperationTable(App& app) : app_(app) {
  addCoreOperations(*this);
  addPackageOperations(*this);
  addRealmWebOperations(*this);
  addInstallOperations(*this);
  addProfileOperations(*this);
  addSyncOperations(*this);
  addSettingsOperations(*this);
  addAddonCareOperations(*this);
}

// Adding a name twice replaces the earlier operation.
void OperationTable::add(std::string name, std::vector<Arg> args, Handler run) {
  ops_[std::move(name)] = Operation{std::move(args), std::move(run)};
}

std::vector<std::string> OperationTable::names() const {
  std::vector<std::string> out;
  out.reserve(ops_.size());
  for (const auto& [n, _] : ops_) out.push_back(n);
  return out;
}

namespace {

const char* argName(Arg a) {
  switch (a) {
    case Arg::text:
    case Arg::serverId: return "a string";
    case Arg::boolean: return "a boolean";
    case Arg::textList: return "a list of strings";
    case Arg::object: return "an object";
  }
  return "";
}

bool argMatches(Arg a, const json::Value& v) {
  switch (a) {
    case Arg::text:
    case Arg::serverId: return v.isString();
    case Arg::boolean: return v.isBool();
    case Arg::textList:
      if (v.isNull()) return true;  // an absent list is an empty one
      return v.isArray() && std::ranges::all_of(v.items(), [](const json::Value& i) { return i.isString(); });
    case Arg::object: return v.isObject();
  }
  return false;
}

}  // namespace

const Operation* OperationTable::find(std::string_view name) const {
  auto it = ops_.find(name);
  return it == ops_.end() ? nullptr : &it->second;
}

Result<std::string> OperationTable::call(std::string_view op, std::string_view argsJson) {
  // Empty text counts as an empty list, so an operation without arguments can be called with none.
  auto parsed = json::parse(argsJson.empty() ? std::string_view("[]") : argsJson);
  if (!parsed)
    return fail(Error::withCause(std::string(op) + ": malformed arguments: " + parsed.error().message(),
                                 Error::of(kInvalidArgument)));
  return call(op, *parsed);
}

Result<std::string> OperationTable::call(std::string_view op, const json::Value& args) {
  auto it = ops_.find(op);
  if (it == ops_.end()) return failKind(kInvalidArgument, "unknown operation " + quote(op));
  const Operation& o = it->second;
  if (!args.isArray()) return failKind(kInvalidArgument, std::string(op) + ": arguments must be a JSON array");
  if (args.items().size() != o.args.size()) {
    return failKind(kInvalidArgument, std::string(op) + ": expected " + std::to_string(o.args.size()) + " argument" +
                                          (o.args.size() == 1 ? "" : "s") + ", got " +
                                          std::to_string(args.items().size()));
  }
  // Positions are reported from one: for kinds {serverId, text}, the arguments ["a", 5] fail at i
  // = 1 with "argument 2 must be a string".
  for (size_t i = 0; i < o.args.size(); ++i) {
    if (!argMatches(o.args[i], args.items()[i])) {
      return failKind(kInvalidArgument,
                      std::string(op) + ": argument " + std::to_string(i + 1) + " must be " + argName(o.args[i]));
    }
  }
  // Waiting comes after the shape checks, so a malformed call fails at once, and before
  // findServer(), which reads the configuration that start-up writes.
  auto ready = app_.waitReady();
  if (!ready) return failWrap("launcher failed to start", std::move(ready).error());
  std::string realm;
  // Every realm id is checked, but only the first non-empty one goes into the record.
  for (size_t i = 0; i < o.args.size(); ++i) {
    if (o.args[i] != Arg::serverId) continue;
    TRY(app_.findServer(args.items()[i].text()));
    if (realm.empty()) realm = args.items()[i].text();
  }
  // Made on the thread that runs the handler, because attachRun() finds the record by thread.
  // Calls refused above never get one.
  CallRecord record(app_, op, std::move(realm), args);
  auto result = o.run(app_, Args(args));
  record.finished(result);
  return result;
}

void addCoreOperations(OperationTable& t) {
  t.add("GetBranding", {},
        [](App& app, const Args&) -> Result<std::string> { return json::encode(app.getBranding()); });
  t.add("GetServers", {}, [](App& app, const Args&) -> Result<std::string> { return json::encode(app.getServers()); });
}

}  // namespace taldrove::app
