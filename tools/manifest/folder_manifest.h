#pragma once
// Builds a manifest from a folder: every file below it, its size and SHA-256
// (hashed on all cores), its address below a base URL, and whether it is
// required.

#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/manifest/manifest.h"

namespace taldrove::tool {

struct FolderOptions {
  std::string dir;
  std::string baseUrl;
  std::vector<std::string> optionalGlobs;  // matching files get required = false
  unsigned threads = 0;                    // 0: one per core
  bool includeHidden = false;              // list hidden and backup files too
};

// Names no realm means to publish: hidden files and folders (".git",
// ".DS_Store") and editors' backups ("patch-5.MPQ~", ".#patch-5.MPQ").
bool isHiddenOrBackup(std::string_view name);

// The regular files below `dir` as "/"-separated paths relative to it, in
// byte order, without the "*.zck" files that `chunk` writes beside them and,
// unless `includeHidden`, without hidden and backup files. Links to files
// are followed; links to folders are not walked into; a link that leads
// out of `dir` is an error (it would publish a file of the machine).
Result<std::vector<std::string>> listFiles(const std::string& dir, bool includeHidden = false);

// Whether a file of the folder is one that `chunk` made (never listed by `build`).
bool isChunkFile(const std::string& path);

// The files of listFiles with their size, digest, address and whether
// they are required.
Result<std::vector<manifest::File>> scanFolder(const FolderOptions& opt);

// Glob over "/"-separated paths: "*" and "?" stay within one folder name,
// "**" spans folders, "[...]" is a character class ("[!...]" negated). A
// pattern without "/" is matched against the file name in every folder.
bool globMatch(std::string_view pattern, std::string_view path);

// base URL + "/" + path, each path element percent-encoded except for
// letters, digits and "-._~".
std::string fileUrl(std::string_view baseUrl, std::string_view path);

}  // namespace taldrove::tool
