#pragma once
// Keyrings for window tests: none at all, and one in memory whose answers a test can hold back.
#include <QHash>
#include <QPair>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "ui/secretstore.h"

namespace fx {
// A machine without a keyring: every request fails at once.
struct AbsentKeyring : Keyring {
    void read(const QString&, const QString&, Answer answer) override { answer(Result::Failed, {}); }
    void write(const QString&, const QString&, const QString&, Answer answer) override { answer(Result::Failed, {}); }
};

// The store of such a machine: secrets live in memory for the run only.
struct NoKeyring : SecretStore {
    NoKeyring() : SecretStore(std::make_unique<AbsentKeyring>()) {}
};

// Entries in memory by (name, key). held: requests wait (a keyring waiting to be unlocked, or one
// that never answers) until release(); failing: every request fails.
struct FakeKeyring : Keyring {
    void read(const QString& name, const QString& key, Answer answer) override {
        requests << QStringLiteral("read ") + name + QLatin1Char('/') + key;
        later([this, name, key, answer] {
            if (failing) return answer(Result::Failed, {});
            const auto it = entries.constFind({name, key});
            if (it == entries.constEnd()) return answer(Result::NotFound, {});
            answer(Result::Ok, *it);
        });
    }
    void write(const QString& name, const QString& key, const QString& value, Answer answer) override {
        requests << QStringLiteral("write ") + name + QLatin1Char('/') + key;
        later([this, name, key, value, answer] {
            if (failing) return answer(Result::Failed, {});
            if (value.isEmpty()) return answer(entries.remove({name, key}) ? Result::Ok : Result::NotFound, {});
            entries.insert({name, key}, value);
            answer(Result::Ok, {});
        });
    }
    // Answers every request held so far, in the order they came.
    void release() {
        const auto due = std::exchange(pending, {});
        for (const auto& answer : due) answer();
    }
    QString value(const QString& key) const { return entries.value({SecretStore::label(key), key}); }

    bool held = false;
    bool failing = false;
    QHash<QPair<QString, QString>, QString> entries;
    QStringList requests;
    std::vector<std::function<void()>> pending;

   private:
    void later(std::function<void()> answer) {
        if (held)
            pending.push_back(std::move(answer));
        else
            answer();
    }
};
}  // namespace fx
