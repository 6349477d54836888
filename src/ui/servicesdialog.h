#pragma once

#include <QDialog>
#include <QHash>
#include <QString>
#include <memory>
#include <vector>

class ServiceConfig;
class StopToken;
class QLabel;
class QPushButton;

// Where the secrets of the service settings are kept between runs.
class SecretStore {
   public:
    virtual ~SecretStore() = default;
    // True and the value when the store holds the key.
    virtual bool read(const QString& key, QString* value) = 0;
    // True when the value (empty: the entry removed) is kept beyond this run.
    virtual bool write(const QString& key, const QString& value) = 0;
    // False once the store has failed to answer; secrets then live in memory for the run only.
    virtual bool available() const = 0;
};

// The system keychain (Secret Service, KWallet, Windows credentials). Without one it answers false
// and never falls back to a plain file.
class KeychainStore : public SecretStore {
   public:
    bool read(const QString& key, QString* value) override;
    bool write(const QString& key, const QString& value) override;
    bool available() const override { return available_; }

   private:
    bool available_ = true;
};

// Fills the secrets of services from the store; environment variables still win over them.
void loadSecrets(ServiceConfig& services, SecretStore& store);

// "服务设置": every service address and provider, and the secrets masked.
class ServicesDialog : public QDialog {
    Q_OBJECT
   public:
    ServicesDialog(ServiceConfig& services, SecretStore& secrets, QWidget* parent = nullptr);
    ~ServicesDialog() override;

    // The edit field of a setting (a QLineEdit, or a QComboBox for the providers).
    QWidget* field(const QString& key) const { return fields_.value(key); }
    // Takes the fields into the settings and the secrets into the store. False when a secret could
    // not be kept beyond this run.
    bool apply();

   private:
    QString fieldValue(const QString& key) const;
    // A "测试" button and its result line under a group; the check runs on its own thread with the
    // values as they stand in the dialog.
    void addCheckRow(QWidget* group, const QString& name, bool image);
    void runCheck(QPushButton* button, QLabel* result, bool image);

    ServiceConfig& services_;
    SecretStore& secrets_;
    QHash<QString, QWidget*> fields_;
    QLabel* keychainNote_ = nullptr;
    std::vector<std::shared_ptr<StopToken>> checks_;  // stopped when the dialog goes
};
