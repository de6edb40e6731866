#pragma once
// ASCII letter case and blanks, for the protocol words the launcher reads
// (header names, schemes, file endings, JSON keys, install folder names).
// Only the 26 letters change case: std::tolower follows the locale, which
// the window sets from the desktop, and a protocol word must not read
// differently on a machine with another language.

#include <string>
#include <string_view>

namespace taldrove::text {

constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `s` with its ASCII letters in lower case; other bytes as they are.
std::string lowerAscii(std::string_view s);

// ASCII letters compared without case; other bytes as they are.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool startsWithIgnoringAsciiCase(std::string_view s, std::string_view prefix);
bool endsWithIgnoringAsciiCase(std::string_view s, std::string_view suffix);

// `s` without the spaces, tabs, carriage returns and line feeds at either
// end: a header value as it stands between its colon and the line's end.
std::string_view trimBlanks(std::string_view s);

}  // namespace taldrove::text
