#pragma once
// The zchunk library's context as an owned handle, and its error text as an
// Error. Shared by the launcher's delta downloads and the operator's `chunk`.

// zck.h declares C functions without a C++ guard of its own.
extern "C" {
#include <zck.h>
}

#include <memory>
#include <string>

#include "core/error/error.h"

namespace taldrove::downloader {

struct ZckFree {
  void operator()(zckCtx* z) const { zck_free(&z); }
};
using Zck = std::unique_ptr<zckCtx, ZckFree>;

inline Error zckError(const std::string& what, zckCtx* z) {
  const char* e = z ? zck_get_error(z) : nullptr;
  return Error(what + ": " + (e && *e ? std::string(e) : std::string("zchunk failed")));
}

}  // namespace taldrove::downloader
