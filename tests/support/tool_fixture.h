#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <mutex>

#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/runlog.h"
#include "support/fixtures.h"
#include "support/log_lines.h"

// The shared log recorder, printable in a failure message.
struct Lines : fx::LogLines {
    std::string shown() {
        std::lock_guard lock(mutex);
        return lines.join(u'\n').toStdString();
    }
};

// One quick-tools page: a Form of just the controls its jobs read, a temp folder and a log.
class ToolTest : public ::testing::Test {
   protected:
    explicit ToolTest(ControlTable table) : form(std::move(table)) {}
    void SetUp() override {
        fx::clearServiceEnv();
        ASSERT_TRUE(tmp.isValid());
        // Jobs that move files keep their journal under the data root, apart from the material.
        ASSERT_TRUE(data.isValid());
        app.dataRoot = data.path();
    }
    QString at(const QString& rel) const { return tmp.path() + u'/' + rel; }
    // Runs the job on this thread, as its worker would.
    void run(JobFn job, const QString& button = {}) {
        JobContext ctx{form, log, stop, app, button};
        job(ctx);
    }

    Form form;
    Lines log;
    StopToken stop;
    AppContext app;
    QTemporaryDir tmp;
    QTemporaryDir data;
};
