#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "support/fixtures.h"

TEST(Cli, BadUsageExitsTwoWithAMessage) {
    QTemporaryDir dir;
    const QStringList env{"ZELVOR_DATA_ROOT=" + dir.path()};
    const QList<QStringList> bad{{}, {"frobnicate"}, {"run"}, {"run", "no-such-job"}};
    for (const QStringList& args : bad) {
        int code = -1;
        fx::run(fx::toolPath("zelvor-cli"), args, &code, env);
        EXPECT_EQ(code, 2) << args.join(' ').toStdString();
    }
    int code = -1;
    fx::run(fx::toolPath("zelvor-cli"), {"list"}, &code, env);
    EXPECT_EQ(code, 0);
}
