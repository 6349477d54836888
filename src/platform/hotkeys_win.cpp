// Hotkeys on Windows: RegisterHotKey for the UI thread; WM_HOTKEY arrives as a thread message,
// which the event dispatcher hands to native event filters.
#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QSet>

#include "platform/hotkeys_backends.h"

namespace platform {

namespace {
class WindowsHotkeys : public GlobalHotkeys, public QAbstractNativeEventFilter {
   public:
    explicit WindowsHotkeys(QObject* parent) : GlobalHotkeys(parent) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~WindowsHotkeys() override {
        QCoreApplication::instance()->removeNativeEventFilter(this);
        for (const int id : std::as_const(ids_)) UnregisterHotKey(nullptr, id);
    }

    int registerAltF(int n) override {
        // Thread hotkey ids must stay below 0xC000.
        if (n < 1 || n > 12 || nextId_ >= 0xC000) return 0;
        // MOD_NOREPEAT: a held key is one action, not one per auto-repeat.
        if (!RegisterHotKey(nullptr, nextId_, MOD_ALT | MOD_NOREPEAT, UINT(VK_F1 + n - 1))) return 0;
        ids_.insert(nextId_);
        return nextId_++;
    }

    void unregister(int id) override {
        if (ids_.remove(id)) UnregisterHotKey(nullptr, id);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "windows_dispatcher_MSG" && type != "windows_generic_MSG") return false;
        const MSG* m = static_cast<const MSG*>(message);
        if (m->message != WM_HOTKEY || m->hwnd != nullptr || !ids_.contains(int(m->wParam))) return false;
        Q_EMIT pressed(int(m->wParam));
        return true;
    }

   private:
    QSet<int> ids_;
    int nextId_ = 1;
};
}  // namespace

std::unique_ptr<GlobalHotkeys> createWindowsHotkeys(QObject* parent) {
    if (!QCoreApplication::instance()) return nullptr;
    return std::make_unique<WindowsHotkeys>(parent);
}

}  // namespace platform
