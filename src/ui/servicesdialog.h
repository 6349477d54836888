#pragma once

#include <QDialog>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "shell/settingkeys.h"
#include "ui/secretstore.h"

class ServiceConfig;
class StopToken;
class QLabel;
class QPushButton;

// "服务设置": every service address and provider, and the secrets masked.
class ServicesDialog : public QDialog {
    Q_OBJECT
   public:
    ServicesDialog(ServiceConfig& services, SecretStore& secrets, QWidget* parent = nullptr);
    ~ServicesDialog() override;

    // The edit field of a setting (a QLineEdit, or a QComboBox for the providers).
    QWidget* field(settings::Key key) const { return fields_.value(key); }
    // Takes the fields into the settings and the changed secrets into the store, without waiting for
    // the keyring. notKept is called once if the keyring refuses one: it then lives for this run only.
    void apply(std::function<void()> notKept = {});

   private:
    QString fieldValue(settings::Key key) const;
    // The secrets the store knows now, into the settings and into every secret field still showing
    // what the dialog put there.
    void takeSecrets();
    // A "测试" button and its result line under a group; the check runs on its own thread with the
    // values as they stand in the dialog.
    void addCheckRow(QWidget* group, const QString& name, bool image);
    void runCheck(QPushButton* button, QLabel* result, bool image);

    ServiceConfig& services_;
    SecretStore& secrets_;
    QHash<settings::Key, QWidget*> fields_;
    QHash<settings::Key, QString> shownSecrets_;  // secret field -> the text the dialog gave it
    QLabel* keychainNote_ = nullptr;
    std::vector<std::shared_ptr<StopToken>> checks_;  // stopped when the dialog goes
};
