#pragma once
// One quick tools window over a temp config folder, run folder and data root, with a fake keyring.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <memory>

#include "app/jobs.h"
#include "app/quick_controls.h"
#include "shell/appcontext.h"
#include "shell/jobregistry.h"
#include "shell/runlog.h"
#include "support/fixtures.h"
#include "tools/quick_copy.h"
#include "ui/dialogs.h"
#include "ui/quickwindow.h"
#include "ui/servicesdialog.h"

// Secrets in a map; available=false plays a machine without a keyring.
struct FakeKeyring : SecretStore {
    explicit FakeKeyring(bool up) : up(up) {}
    bool read(const QString& key, QString* value) override {
        if (!up || !values.contains(key)) return false;
        *value = values.value(key);
        return true;
    }
    bool write(const QString& key, const QString& value) override {
        if (up) values.insert(key, value);
        return up;
    }
    bool available() const override { return up; }
    bool up;
    QHash<QString, QString> values;
};

class QuickWindowFixture : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        fx::clearServiceEnv();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.path() + QStringLiteral("/config")));
        app.runDir = tmp.path() + QStringLiteral("/run");
        app.dataRoot = tmp.path() + QStringLiteral("/root");
        Dialogs::clearAnswers();
        // The videos not yet handed out are the process's; each test starts a new round.
        pendingVideos().clear();
    }
    void TearDown() override {
        Dialogs::clearAnswers();
        pendingVideos().clear();
    }

    std::unique_ptr<QuickWindow> open(const JobRegistry& jobs = jobRegistry()) {
        auto w = std::make_unique<QuickWindow>(app, *log, std::make_unique<Form>(quickWindowControls()), jobs, keyring);
        w->show();
        QApplication::processEvents();  // the widgets follow the Form on the event loop
        return w;
    }
    template <typename W>
    W* find(QuickWindow& w, const char* name) {
        auto* widget = w.findChild<W*>(QString::fromUtf8(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    QTemporaryDir tmp;
    AppContext app;
    std::unique_ptr<QuickLog> log = std::make_unique<QuickLog>();
    FakeKeyring keyring{false};
};
