/*
 * Keeps secrets in memory for the run and exchanges them with a keyring that answers through
 * callbacks. fetch asks for keys not yet known; answered fills the entry, and wake then calls the
 * waiters whose keys are all resolved, while a timer releases a waiter whose keys are not. write
 * fills the entry first and hands the value on through send, one write at a time per entry. Once
 * available_ is cleared nothing sets it back: fetch then asks nothing and new values stay in
 * memory. Keyring callbacks hold a weak pointer to alive_, because an answer may come after the
 * store is gone.
 */
#include "ui/secretstore.h"

#include <QTimer>
#include <algorithm>
#include <utility>

#include "shell/serviceconfig.h"

#ifdef ZELVOR_HAVE_KEYCHAIN
#include <qt6keychain/keychain.h>
#endif

namespace {
using Result = Keyring::Result;

// Where earlier versions kept every secret, all under one name: read from there once, then moved.
const QString kLegacyName = QStringLiteral("Zelvor");

#ifdef ZELVOR_HAVE_KEYCHAIN
// Each request is a QKeychain job that deletes itself when finished, so no pointer to it is kept.
class SystemKeychain : public Keyring {
   public:
    void read(const QString& name, const QString& key, Answer answer) override {
        start(new QKeychain::ReadPasswordJob(name), key, std::move(answer));
    }
    void write(const QString& name, const QString& key, const QString& value, Answer answer) override {
        if (value.isEmpty()) {
            start(new QKeychain::DeletePasswordJob(name), key, std::move(answer));
            return;
        }
        auto* job = new QKeychain::WritePasswordJob(name);
        job->setTextData(value);
        start(job, key, std::move(answer));
    }

   private:
    // The keychain takes the entry's name as its label. A job that never finishes is never waited for.
    void start(QKeychain::Job* job, const QString& key, Answer answer) {
        job->setKey(key);
        job->setAutoDelete(true);
        job->setInsecureFallback(false);  // never a plain file
        QObject::connect(job, &QKeychain::Job::finished, &answers_, [answer](QKeychain::Job* j) {
            QString text;
            // Write and delete jobs carry no text, so their answers come with an empty value.
            if (auto* r = qobject_cast<QKeychain::ReadPasswordJob*>(j)) text = r->textData();
            const QKeychain::Error e = j->error();
            answer(e == QKeychain::NoError         ? Result::Ok
                   : e == QKeychain::EntryNotFound ? Result::NotFound
                                                   : Result::Failed,
                   text);
        });
        job->start();
    }
    QObject answers_;  // answers due after this object is gone are dropped with it
};
#else
// Answers during the call itself: the first ask in SecretStore::fetch already clears available_,
// the loop stops at the next key, and done runs before fetch returns.
class SystemKeychain : public Keyring {
   public:
    void read(const QString&, const QString&, Answer answer) override { answer(Result::Failed, {}); }
    void write(const QString&, const QString&, const QString&, Answer answer) override { answer(Result::Failed, {}); }
};
#endif
}  // namespace

std::unique_ptr<Keyring> systemKeyring() {
    return std::make_unique<SystemKeychain>();
}

SecretStore::SecretStore(std::unique_ptr<Keyring> keyring, int waitMs)
    : keyring_(std::move(keyring)), waitMs_(waitMs), anchor_(std::make_unique<QObject>()) {}

SecretStore::~SecretStore() {
    alive_.reset();  // answers and callbacks still due find the store gone
    keyring_.reset();
}

// A key that matches neither case serves as its own name: "x" gives "Zelvor x". Reads and writes
// must use the same label, or a stored value is not found again.
QString SecretStore::label(const QString& key) {
    QString name = key;
    if (const std::optional<settings::Key> service = settings::keyNamed(key);
        service && settings::setting(*service).secret())
        name = QString::fromUtf8(settings::setting(*service).keychainName);
    else if (key == QLatin1String("proxy_password"))  // the quick window's lookup tool
        name = QStringLiteral("代理密码");
    return QStringLiteral("Zelvor ") + name;
}

void SecretStore::Callback::operator()(bool ok) const {
    // A null context alone cannot tell "none was given" from "it has been destroyed"; guarded
    // records which of the two it is.
    if (guarded && !context) return;
    if (call) call(ok);
}

// After a keyring failure every key counts as resolved, known or not, so no waiter is held up for
// an answer. Callers still have to ask value() whether there is one.
bool SecretStore::resolved(const QString& key) const {
    if (!available_) return true;
    const auto it = entries_.constFind(key);
    return it != entries_.constEnd() && it->known;
}

// A value written empty in this run still counts as found: the result is true with an empty
// string.
bool SecretStore::value(const QString& key, QString* value) const {
    const auto it = entries_.constFind(key);
    if (it == entries_.constEnd() || !it->known || !it->found) return false;
    *value = it->value;
    return true;
}

void SecretStore::fetch(const QStringList& keys, QObject* context, std::function<void()> done) {
    for (const QString& key : keys) {
        if (!available_) break;
        const Entry& e = entries_[key];
        // With a wait of 10000 ms, a key asked 3 s ago is left alone, while one asked 12 s ago is
        // asked again. If both requests are answered in the end, answered ignores the second.
        if (e.known || (e.asked.isValid() && e.asked.elapsed() < waitMs_)) continue;  // known, or on its way
        ask(key);
    }
    // Checked after asking, because a keyring may answer inside ask. An empty key list also ends
    // here.
    if (std::all_of(keys.begin(), keys.end(), [this](const QString& k) { return resolved(k); })) {
        if (done) done();
        return;
    }
    const int id = ++nextWaiter_;
    waiters_.push_back({id, keys, context, context != nullptr, std::move(done)});
    // The timer is not cancelled when the waiter is served earlier; its id is then no longer in
    // the list and matches nothing.
    QTimer::singleShot(waitMs_, anchor_.get(), [this, id] { wake(id); });
}

void SecretStore::ask(const QString& key) {
    Entry& e = entries_[key];
    e.asked.start();
    // Ties the answer to this state of the entry: if the read leaves with generation 0 and a write
    // raises it to 1, the late answer is dropped and the written value stays.
    const unsigned generation = e.generation;
    std::weak_ptr<bool> alive = alive_;
    keyring_->read(label(key), key, [this, alive, key, generation](Result r, const QString& v) {
        if (!alive.expired()) answered(key, generation, r, v, false);
    });
}

void SecretStore::answered(const QString& key, unsigned generation, Result result, const QString& value, bool legacy) {
    Entry& e = entries_[key];
    if (e.known || e.generation != generation) return;  // answered already, or written since it was asked
    if (result == Result::Failed) {
        failed();
        return;
    }
    // A miss under the entry's own label leads to one more read under the old name. The entry
    // stays unknown meanwhile, so waiters keep waiting; a second miss comes with legacy set and
    // falls through.
    if (result == Result::NotFound && !legacy) {
        std::weak_ptr<bool> alive = alive_;
        keyring_->read(kLegacyName, key, [this, alive, key, generation](Result r, const QString& v) {
            if (!alive.expired()) answered(key, generation, r, v, true);
        });
        return;
    }
    // A miss in both places also settles the key: it is known but not found, and is not asked
    // again.
    e.known = true;
    e.found = result == Result::Ok;
    e.value = e.found ? value : QString();
    if (e.found && legacy) {
        // Moved to an entry of its own name; the old one goes once the new one is kept.
        std::weak_ptr<bool> alive = alive_;
        // Sending directly is allowed here: the entry was unknown until now, and a write under way
        // would have made it known.
        send(key, value, {Callback{nullptr, false, [this, alive, key](bool ok) {
                                       if (ok && !alive.expired())
                                           keyring_->write(kLegacyName, key, {}, [](Result, const QString&) {});
                                   }}});
    }
    wake();
}

void SecretStore::write(const QString& key, const QString& value, QObject* context, std::function<void(bool)> kept) {
    Entry& e = entries_[key];
    e.known = true;
    e.found = true;
    e.value = value;
    ++e.generation;
    e.asked.invalidate();
    Callback callback{context, context != nullptr, std::move(kept)};
    if (!available_) {
        wake();
        callback(false);
        return;
    }
    if (e.writing) {
        // One write per entry at a time, so that the keyring ends with the latest value.
        e.queued = value;
        // If "a" is being written and "b" and then "c" follow, queued ends as "c", "b" is never
        // sent, and the callbacks of both get the result for "c".
        e.queuedKept.push_back(std::move(callback));
    } else {
        send(key, value, {std::move(callback)});
    }
    wake();
}

void SecretStore::send(const QString& key, const QString& value, std::vector<Callback> kept) {
    entries_[key].writing = true;
    std::weak_ptr<bool> alive = alive_;
    keyring_->write(label(key), key, value, [this, alive, key, kept](Result r, const QString&) {
        if (alive.expired()) return;
        // NotFound is a success here: it is the answer to removing an entry that does not exist.
        const bool ok = r != Result::Failed;
        if (!ok) available_ = false;
        Entry& e = entries_[key];
        e.writing = false;
        // Both are emptied before send runs again, because a keyring that answers at once
        // re-enters this code for the same entry.
        const std::optional<QString> next = std::exchange(e.queued, std::nullopt);
        std::vector<Callback> nextKept = std::exchange(e.queuedKept, {});
        if (next && available_) {
            send(key, *next, std::move(nextKept));
        } else if (next) {
            for (const Callback& c : nextKept) c(false);
        }
        for (const Callback& c : kept) c(ok);
        // One of the callbacks above may have destroyed the store, so alive is tested again before
        // a member is touched.
        if (!ok && !alive.expired()) failed();
    });
}

void SecretStore::failed() {
    available_ = false;
    wake();
}

// Ready waiters are moved out of the list before any is called, because done may call fetch and
// change waiters_, or destroy the store. Without timedOut the id comparison matches no waiter.
void SecretStore::wake(std::optional<int> timedOut) {
    std::vector<Waiter> ready;
    for (auto it = waiters_.begin(); it != waiters_.end();) {
        const bool all =
            std::all_of(it->keys.begin(), it->keys.end(), [this](const QString& k) { return resolved(k); });
        if (all || it->id == timedOut) {
            ready.push_back(std::move(*it));
            it = waiters_.erase(it);
        } else {
            ++it;
        }
    }
    std::weak_ptr<bool> alive = alive_;
    for (const Waiter& w : ready) {
        if (alive.expired()) return;
        if ((!w.guarded || w.context) && w.done) w.done();
    }
}

QStringList serviceSecretNames() {
    QStringList names;
    for (const settings::Setting& s : settings::serviceSettings())
        if (s.secret()) names << settings::name(s.key);
    return names;
}

// A secret the store does not know is skipped, so services keeps the value it has.
void loadSecrets(ServiceConfig& services, const SecretStore& store) {
    for (const settings::Setting& s : settings::serviceSettings()) {
        QString value;
        if (s.secret() && store.value(settings::name(s.key), &value)) services.setValue(s.key, value);
    }
}
