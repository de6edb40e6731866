# Warnings for the project's own C++ code (not for embedded-data assembly).
# -Wpedantic is left out: TRY() is a GNU statement expression, on purpose.
add_library(taldrove_warnings INTERFACE)
set(TALDROVE_WARNING_FLAGS
  -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
  -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
  # A Result left unread is a lost failure.
  -Werror=unused-result)
target_compile_options(taldrove_warnings INTERFACE
  "$<$<COMPILE_LANGUAGE:CXX>:${TALDROVE_WARNING_FLAGS}>")
