#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ServiceConfig;

// A keyring as the secret store sees it. Each request answers once, on the thread that made it: at
// once, later (a keyring waiting to be unlocked) or never. Answers still due when the keyring object
// goes are dropped.
class Keyring {
   public:
    enum class Result { Ok, NotFound, Failed };
    using Answer = std::function<void(Result result, const QString& value)>;
    virtual ~Keyring() = default;
    // name: what the keyring shows for the entry ("Zelvor 代理密码"); key: the setting it holds.
    virtual void read(const QString& name, const QString& key, Answer answer) = 0;
    // An empty value removes the entry; removing one that is not there answers NotFound.
    virtual void write(const QString& name, const QString& key, const QString& value, Answer answer) = 0;
};

// The system keychain (Secret Service, KWallet, Windows credentials), never a plain file. Without
// keychain support in the build every request fails.
std::unique_ptr<Keyring> systemKeyring();

// Where the service secrets and the proxy password are kept between runs. Nothing here waits: what is
// known in this run is at hand at once, and the keyring's answers arrive on the event loop. Used on
// the user-interface thread only.
class SecretStore {
   public:
    // How long fetch waits for the keyring before it gives up for this time.
    static constexpr int kWaitMs = 10000;

    explicit SecretStore(std::unique_ptr<Keyring> keyring = systemKeyring(), int waitMs = kWaitMs);
    virtual ~SecretStore();
    SecretStore(const SecretStore&) = delete;
    SecretStore& operator=(const SecretStore&) = delete;

    // The name of a key's entry in the keyring: "Zelvor 文本服务密钥", "Zelvor 代理密码", ...
    static QString label(const QString& key);

    // Asks the keyring for every key whose value is not known yet (again when an earlier request went
    // unanswered for the wait limit), then calls done once all of them are known, or when the wait
    // limit has passed: at once when there is nothing to ask. done is dropped when context goes.
    void fetch(const QStringList& keys, QObject* context, std::function<void()> done);
    // True and the value when it is known: the keyring's answer, or what was written in this run.
    bool value(const QString& key, QString* value) const;
    // Keeps value for this run at once (empty: the entry is removed) and hands it to the keyring
    // without waiting. kept is called when the keyring has answered: false when it refused, and the
    // value then lives for this run only; never when the keyring does not answer. Dropped when
    // context (if given) goes.
    void write(const QString& key, const QString& value, QObject* context = nullptr,
               std::function<void(bool kept)> kept = {});
    // False once the keyring has failed (not merely been slow): secrets then live in memory for the run.
    bool available() const { return available_; }

   private:
    struct Callback {
        QPointer<QObject> context;
        bool guarded = false;
        std::function<void(bool)> call;
        void operator()(bool ok) const;
    };
    struct Entry {
        bool known = false;
        bool found = false;  // known: the keyring or this run holds a value
        QString value;
        unsigned generation = 0;  // a write makes earlier reads' answers stale
        QElapsedTimer asked;      // the last read sent, while the entry is not known
        bool writing = false;
        std::optional<QString> queued;  // the latest value, written after the write under way
        std::vector<Callback> queuedKept;
    };
    struct Waiter {
        int id;
        QStringList keys;
        QPointer<QObject> context;
        bool guarded;
        std::function<void()> done;
    };

    void ask(const QString& key);
    void answered(const QString& key, unsigned generation, Keyring::Result result, const QString& value, bool legacy);
    void send(const QString& key, const QString& value, std::vector<Callback> kept);
    void failed();
    bool resolved(const QString& key) const;
    void wake(std::optional<int> timedOut = {});

    std::unique_ptr<Keyring> keyring_;
    const int waitMs_;
    bool available_ = true;
    QHash<QString, Entry> entries_;
    std::vector<Waiter> waiters_;
    int nextWaiter_ = 0;
    std::unique_ptr<QObject> anchor_;  // the wait timers end with the store
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The store's names of the service secrets (service_key, image_key, ...), for fetch.
QStringList serviceSecretNames();
// Copies the secrets the store knows into services; environment variables still win over them.
void loadSecrets(ServiceConfig& services, const SecretStore& store);
