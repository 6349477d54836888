#pragma once
// A machine without a keyring, for window tests: secrets live in memory only.
#include "ui/servicesdialog.h"

namespace fx {
struct NoKeyring : SecretStore {
    bool read(const QString&, QString*) override { return false; }
    bool write(const QString&, const QString&) override { return false; }
    bool available() const override { return false; }
};
}  // namespace fx
