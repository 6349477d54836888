#pragma once

#include <QObject>
#include <memory>

namespace platform {

// System-wide hotkeys Alt+F1 ... Alt+F12, pressed in any program. Lives on the UI thread; pressed()
// is emitted there from the event loop.
class GlobalHotkeys : public QObject {
    Q_OBJECT
   public:
    using QObject::QObject;
    // Grabs Alt + function key n (1 to 12) for the whole desktop, also with NumLock or CapsLock on.
    // A new positive id, or 0 when the key cannot be had (another program holds it, no X display, a
    // Wayland session without X).
    virtual int registerAltF(int n) = 0;
    // Releases the key of an id returned by registerAltF; unknown ids are ignored.
    virtual void unregister(int id) = 0;

   Q_SIGNALS:
    void pressed(int id);
};

// The desktop's hotkeys: an X11 key grab where an X display answers, RegisterHotKey on Windows, and
// otherwise an object whose registrations all fail. Every key still held is released when it is
// destroyed.
std::unique_ptr<GlobalHotkeys> createGlobalHotkeys(QObject* parent = nullptr);

}  // namespace platform
