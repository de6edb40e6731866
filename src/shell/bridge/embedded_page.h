#pragma once
// The launcher's page (frontend/), linked in by the `taldrove_page` library.

#include "shell/bridge/page.h"

namespace taldrove::bridge {
Page embeddedPage();
}  // namespace taldrove::bridge
