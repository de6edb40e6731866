#pragma once
// Installs that replace what a folder holds (add-ons, the game client) are
// built in a staging folder inside it, on the same volume, and swapped in
// only when every entry is in place: a failure or a kill leaves the previous
// version whole, and a staging folder left by a kill is swept by the next
// install into that folder.

#include <string>
#include <string_view>

#include "core/error/error.h"

namespace taldrove::packages {

// Staging folders start with this: the game ignores such a folder, and the
// add-on listing leaves it out.
inline constexpr std::string_view kStagePrefix = ".taldrove-stage-";

// A new staging folder inside `dir`, removed with the object (whatever it
// still holds: the unfinished new version, or the old one swapped out).
class Staging {
 public:
  static Result<Staging> create(const std::string& dir);
  Staging(Staging&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  Staging& operator=(Staging&&) = delete;
  ~Staging();
  const std::string& path() const { return path_; }

 private:
  explicit Staging(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Removes the staging folders in `dir` (leftovers of a killed install). The
// caller holds `dir` in its PathLocks, so none of them is in use.
void sweepStaging(const std::string& dir);

// Puts the staged item `from` at `to` in one step: renamed there when
// nothing is, else exchanged with what is (which then lies at `from`). A
// folder never replaces a file nor a file a folder.
Result<void> swapIn(const std::string& from, const std::string& to);

}  // namespace taldrove::packages
