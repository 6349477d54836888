#pragma once
// One quick tools window over a temp config folder, run folder and data root, with a keyring in
// memory (failing unless a test says otherwise).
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
#include "support/keyring.h"
#include "materials/quick_copy.h"
#include "ui/dialogs.h"
#include "ui/quickwindow.h"
#include "ui/servicesdialog.h"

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
        newStore(false);
    }
    void TearDown() override {
        Dialogs::clearAnswers();
        pendingVideos().clear();
    }

    std::unique_ptr<QuickWindow> open(const JobRegistry& jobs = jobRegistry()) {
        auto w =
            std::make_unique<QuickWindow>(app, *log, std::make_unique<Form>(quickWindowControls()), jobs, *secrets);
        w->show();
        QApplication::processEvents();  // the widgets follow the Form on the event loop
        return w;
    }
    template <typename W>
    W* find(QuickWindow& w, const QString& name) {
        auto* widget = w.findChild<W*>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }

    // A new program run's secret store over a keyring in memory; waitMs: how long it waits for answers.
    void newStore(bool keyringUp, int waitMs = SecretStore::kWaitMs) {
        auto ring = std::make_unique<fx::FakeKeyring>();
        ring->failing = !keyringUp;
        keyring = ring.get();
        secrets = std::make_unique<SecretStore>(std::move(ring), waitMs);
    }

    QTemporaryDir tmp;
    AppContext app;
    std::unique_ptr<QuickLog> log = std::make_unique<QuickLog>();
    fx::FakeKeyring* keyring = nullptr;
    std::unique_ptr<SecretStore> secrets;
};
