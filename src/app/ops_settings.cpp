// Bound operations for the player's settings and for a support request:
// the diagnostics to copy and the log's folder.

#include "app/operations.h"
#include "core/json/write.h"

namespace taldrove::app {

namespace {

// Lines of the support log a diagnostics report carries.
constexpr size_t kDiagnosticLines = 200;

struct Diagnostics {
  std::string logFolder;
  bool canOpenLogFolder = false;
  std::string text;
  void toJson(json::Writer& w) const {
    w.beginObject()
        .member("logFolder", logFolder)
        .member("canOpenLogFolder", canOpenLogFolder)
        .member("text", text)
        .endObject();
  }
};

}  // namespace

void addSettingsOperations(OperationTable& t) {
  t.add("GetSettings", {},
        [](App& app, const Args&) -> Result<std::string> { return json::encode(app.settings()->get()); });

  // Changes the keys the object names and keeps the others; answers with
  // every setting as it now is.
  t.add("SetSettings", {Arg::object}, [](App& app, const Args& a) -> Result<std::string> {
    auto s = app.settings()->set(a.value(0));
    if (!s) return failWrap("settings", std::move(s).error());
    app.settingsChanged(*s);
    return json::encode(*s);
  });

  t.add("GetDiagnostics", {}, [](App& app, const Args&) -> Result<std::string> {
    Diagnostics d;
    if (auto* log = app.supportLog()) {
      d.logFolder = log->folder();
      d.canOpenLogFolder = app.shell().canOpenFolder();
    }
    auto* log = app.supportLog();
    // The facts go through the log's filter too; its lines were filtered when written.
    for (const auto& f : app.facts()) d.text += (log ? log->redact(f) : f) + "\n";
    if (log) {
      d.text += "\n";
      for (const auto& line : log->lastLines(kDiagnosticLines)) d.text += line + "\n";
    }
    return json::encode(d);
  });

  t.add("OpenLogFolder", {}, [](App& app, const Args&) -> Result<std::string> {
    auto* log = app.supportLog();
    if (!log) return fail("the support log could not be opened in the state folder");
    TRY(app.shell().openFolder(log->folder()));
    return nullResult();
  });
}

}  // namespace taldrove::app
