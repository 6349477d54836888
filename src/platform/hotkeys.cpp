#include "platform/hotkeys.h"

#include "platform/hotkeys_backends.h"

namespace platform {

namespace {
// No desktop to grab keys from (no X display, a Wayland session without X): every key fails.
class NoHotkeys : public GlobalHotkeys {
   public:
    using GlobalHotkeys::GlobalHotkeys;
    int registerAltF(int) override { return 0; }
    void unregister(int) override {}
};
}  // namespace

std::unique_ptr<GlobalHotkeys> createGlobalHotkeys(QObject* parent) {
    std::unique_ptr<GlobalHotkeys> keys;
#if defined(Q_OS_WIN)
    keys = createWindowsHotkeys(parent);
#elif defined(ZELVOR_HAVE_XCB)
    keys = createX11Hotkeys(parent);
#endif
    if (!keys) keys = std::make_unique<NoHotkeys>(parent);
    return keys;
}

}  // namespace platform
