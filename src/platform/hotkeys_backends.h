#pragma once
// The desktop-specific halves of createGlobalHotkeys; each returns null where its desktop is absent.
#include <memory>

#include "platform/hotkeys.h"

namespace platform {

std::unique_ptr<GlobalHotkeys> createX11Hotkeys(QObject* parent);
std::unique_ptr<GlobalHotkeys> createWindowsHotkeys(QObject* parent);

}  // namespace platform
