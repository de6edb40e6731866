#pragma once
// A temporary folder that lives as long as the object; removed with its contents.

#include <filesystem>
#include <string>
#include <string_view>

namespace taldrove::testkit {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path()/rel
  std::string operator/(std::string_view rel) const;

 private:
  std::string path_;
};

// Writes `content` to `path`, creating parent folders.
void writeFile(const std::string& path, std::string_view content);
// The whole content of `path` ("" when it cannot be read).
std::string readFile(const std::string& path);

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);  // value nullptr = unset
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// Makes `dir` the working folder for the life of the object, then goes back.
class CurrentDir {
 public:
  explicit CurrentDir(const std::string& dir);
  ~CurrentDir();
  CurrentDir(const CurrentDir&) = delete;
  CurrentDir& operator=(const CurrentDir&) = delete;

 private:
  std::filesystem::path old_;
};

}  // namespace taldrove::testkit
