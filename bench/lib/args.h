#pragma once
// Numbers on a benchmark's command line. A word that is not a number stops
// the run and names the word, rather than timing a zero-byte file or zero
// runs as atoi would.

#include <cstdio>
#include <cstdlib>

#include "core/text/number.h"

namespace taldrove::bench {

template <class T>
T numberArg(const char* word, const char* what) {
  auto n = text::parseNumber<T>(word);
  if (!n) {
    std::fprintf(stderr, "%s: not a number: %s\n", what, word);
    std::exit(2);
  }
  return *n;
}

}  // namespace taldrove::bench
