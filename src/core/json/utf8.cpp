#include "core/json/utf8.h"

namespace taldrove::json {

size_t validSequenceLength(std::string_view s, size_t i) {
  auto at = [&](size_t k) -> unsigned { return static_cast<unsigned char>(s[k]); };
  unsigned c = at(i);
  if (c < 0x80) return 1;
  size_t n;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no UTF-16 surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  unsigned c1 = at(i + 1);
  if (c1 < lo || c1 > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
  }
  return n;
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a \uXXXX escape starting at doc[i] (the backslash), or -1.
int escapeUnit(std::string_view doc, size_t i) {
  if (i + 6 > doc.size() || doc[i] != '\\' || doc[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int h = hexValue(doc[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string sanitizeDocument(std::string_view doc) {
  // Plain ASCII without escapes has nothing to rewrite; large records the
  // launcher writes itself are all of that kind, and are read often.
  bool plain = true;
  for (char c : doc) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\\') {
      plain = false;
      break;
    }
  }
  if (plain) return std::string(doc);
  std::string out;
  out.reserve(doc.size());
  bool inString = false;
  size_t i = 0;
  while (i < doc.size()) {
    char c = doc[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      size_t n = validSequenceLength(doc, i);
      if (n == 0) {
        out += kReplacement;
        ++i;
      } else {
        out.append(doc, i, n);
        i += n;
      }
      continue;
    }
    if (!inString) {
      if (c == '"') inString = true;
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      inString = false;
      out += c;
      ++i;
      continue;
    }
    if (c != '\\' || i + 1 >= doc.size()) {
      out += c;
      ++i;
      continue;
    }
    int unit = escapeUnit(doc, i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      int next = escapeUnit(doc, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(doc, i, 12);
        i += 12;
      } else {
        out += "\\ufffd";
        i += 6;
      }
      continue;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\ufffd";
      i += 6;
      continue;
    }
    // Any other escape: copy the backslash and the escaped character together
    // so an escaped quote does not end the string.
    out += c;
    out += doc[i + 1];
    i += 2;
  }
  return out;
}

}  // namespace taldrove::json
