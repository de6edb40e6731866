#pragma once
// The operation table: the one place where shells meet App. Each bound
// operation has a name, the kinds of its arguments and a handler that returns
// the result as JSON text (or the error whose text the page's call rejects with).

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "core/error/error.h"
#include "core/json/value.h"

namespace taldrove::app {

// `serverId` is a text that must name a configured realm: the table refuses
// any other with "unknown server %q" before the handler runs, so no
// operation can be pointed at a folder or realm the build does not know.
enum class Arg { text, boolean, textList, serverId, object };

// Arguments of one call, already checked against the operation's kinds.
class Args {
 public:
  explicit Args(const json::Value& array) : array_(array) {}
  const std::string& text(size_t i) const { return array_.items()[i].text(); }
  bool boolean(size_t i) const { return array_.items()[i].asBool(); }
  std::vector<std::string> textList(size_t i) const;
  const json::Value& value(size_t i) const { return array_.items()[i]; }

 private:
  const json::Value& array_;
};

using Handler = std::function<Result<std::string>(App&, const Args&)>;

struct Operation {
  std::vector<Arg> args;
  Handler run;
};

class OperationTable {
 public:
  explicit OperationTable(App& app);

  void add(std::string name, std::vector<Arg> args, Handler run);

  // Runs one call: `argsJson` is the JSON array of arguments. Waits for
  // start-up first. Malformed calls fail without running anything.
  Result<std::string> call(std::string_view op, std::string_view argsJson);
  Result<std::string> call(std::string_view op, const json::Value& args);

  std::vector<std::string> names() const;
  // The facade the operations run against (the shells replay its state to a
  // page that connects).
  App& app() const { return app_; }
  // nullptr when there is no such operation.
  const Operation* find(std::string_view name) const;

 private:
  App& app_;
  std::map<std::string, Operation, std::less<>> ops_;
};

// Registration of each area's operations; one function per area.
void addCoreOperations(OperationTable& t);
void addPackageOperations(OperationTable& t);
void addRealmWebOperations(OperationTable& t);
void addInstallOperations(OperationTable& t);
void addProfileOperations(OperationTable& t);
void addSyncOperations(OperationTable& t);
void addSettingsOperations(OperationTable& t);
void addAddonCareOperations(OperationTable& t);

// Helpers for handlers.
inline std::string nullResult() { return "null"; }

}  // namespace taldrove::app
