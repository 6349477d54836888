#pragma once

#include <errno.h>
#include <string.h>
#include <sys/mount.h>

#include <QDir>
#include <QFile>
#include <QString>

namespace fx {
// A tmpfs of its own mounted at folder (made when missing) while this object lives: a second disk, or a
// small one to fill. Mounting needs root (as here and in CI); ok() is false elsewhere, and the test skips.
class Tmpfs {
   public:
    Tmpfs(const QString& folder, const QString& options = QStringLiteral("size=4m,mode=0755"))
        : folder_(QFile::encodeName(folder)) {
        QDir().mkpath(folder);
        if (::mount("tmpfs", folder_.constData(), "tmpfs", 0, options.toLatin1().constData()) == 0)
            mounted_ = true;
        else
            error_ = QString::fromLocal8Bit(::strerror(errno));
    }
    ~Tmpfs() {
        if (mounted_) ::umount2(folder_.constData(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

    bool ok() const { return mounted_; }
    const QString& error() const { return error_; }
    // Makes the file system read-only (or writable again).
    bool setReadOnly(bool readOnly) {
        return ::mount(nullptr, folder_.constData(), nullptr, MS_REMOUNT | (readOnly ? MS_RDONLY : 0), nullptr) == 0;
    }

   private:
    QByteArray folder_;
    bool mounted_ = false;
    QString error_;
};
}  // namespace fx

// Skips the test where no tmpfs can be mounted.
#define FX_NEED_TMPFS(fs) \
    if (!(fs).ok()) GTEST_SKIP() << "cannot mount a tmpfs here: " << (fs).error().toStdString()
