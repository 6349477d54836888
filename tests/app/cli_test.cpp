/*
 * Runs the built programs as child processes and checks what a script can observe: exit code,
 * printed lines and the files left on disk. The command-line runs keep their state in a temporary
 * data root passed through the environment, and a loopback server answers in place of the text
 * service where a title is needed. The exit code is the main contract: 0 for finished work or a
 * clean stop, 1 for a job that refuses to start, 2 for bad usage. One test skips the child process
 * and calls the command-line host directly to check its questions and answers.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "app/cli_host.h"
#include "images/covers.h"
#include "materials/quick_copy.h"
#include "rename/rename.h"
#include "shell/appcontext.h"
#include "support/fixtures.h"
#include "support/loopback_server.h"
#include "text/monitor.h"

// Service variables a user exported never reach these tests.
[[maybe_unused]] static auto* const kNoServiceEnv = ::testing::AddGlobalTestEnvironment(new fx::NoServiceEnv);

namespace {
QString cli() {
    return fx::toolPath(QStringLiteral("zelvor-cli"));
}

// Empty parts are dropped, so "a\nb\n" gives two lines and not three. Blank lines in the output
// therefore go unnoticed, while empty tab-separated cells inside a line are kept.
QStringList linesOf(const QByteArray& out) {
    return QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
}
}  // namespace

TEST(Cli, BadUsageExitsTwoBeforeAnythingRuns) {
    QTemporaryDir dir;
    const QStringList env{"ZELVOR_DATA_ROOT=" + dir.path()};
    // This is 16777217 bytes, one more than 16 MiB, and must be refused. A file of exactly 16 MiB
    // is not tried.
    const QString big = fx::writeFile(dir.path() + "/big.txt", QByteArray(16 * 1024 * 1024 + 1, 'a'));
    const QString gbk = fx::writeFile(dir.path() + "/gbk.txt", "\xc4\xe3\xba\xc3\xff");  // 你好 in GBK, not UTF-8
    const QString box = covers::kTitlesBox;
    // Several rows name a real job without its folder. Had that job started, it would have logged
    // its refusal and exited 1, so code 2 with empty output shows that the arguments were turned
    // down first.
    const QList<QStringList> bad{
        {},
        {"frobnicate"},
        {"run"},
        {"run", "no-such-job"},
        {"run", "rename", "--print", "编辑框_没有这个"},
        {"run", "rename", "--print"},
        {"run", "rename", "--set", "编辑框_没有这个=1"},
        {"run", "rename", "--set", titleRename::kLimitCheck + "=maybe"},
        {"run", "rename", "--set-file", box + "=" + dir.path() + "/missing.txt"},
        {"run", "rename", "--set-file", box + "=" + dir.path()},  // a folder
        {"run", "rename", "--set-file", box + "=" + big},
        {"run", "rename", "--set-file", box + "=" + gbk},
        {"run", "rename", "--set-file", "编辑框_没有这个=" + gbk},
        {"run", "rename", "--frobnicate"},
        {"list", "extra"},
        {"history", "extra"},
    };
    for (const QStringList& args : bad) {
        // Starting at -1, a value no case expects, keeps a run that reports no code from passing.
        int code = -1;
        const QByteArray out = fx::run(cli(), args, &code, env);
        EXPECT_EQ(code, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(out.isEmpty()) << args.join(' ').toStdString() << ": " << out.toStdString();  // the job never ran
    }
    // A valid command in the same environment must succeed, which shows that the failures above
    // come from the arguments and not from the setup.
    int code = -1;
    fx::run(cli(), {"list"}, &code, env);
    EXPECT_EQ(code, 0);
}

TEST(Cli, SetFileFillsAControlAndPrintShowsValuesAfterTheJob) {
    QTemporaryDir dir;
    fx::LoopbackServer relay([](const fx::HttpRequest&) {
        return fx::HttpResponse{200, {}, nlohmann::json({{"data", "新标题"}}).dump()};
    });
    const QString material = dir.path() + "/素材";
    fx::writeFile(material + "/a.mp4", "x");
    // A long multi-line text with a terminal escape, as a file: the only way it fits a command line.
    const QString titles = fx::writeFile(dir.path() + "/titles.txt", "\xEF\xBB\xBF第一行\r\n第二行\x1b[2J\n");

    int code = -1;
    // The format box is printed without having been set, so its "mp4" is the default. The
    // companions check is set to 假 and must print that same word back.
    const QByteArray out = fx::run(
        cli(),
        {"run", "rename", "--set", titleRename::kFolderBox + "=" + material, "--set-file",
         covers::kTitlesBox + "=" + titles, "--set", titleRename::kCompanionsCheck + "=假", "--print",
         covers::kTitlesBox, "--print", titleRename::kPlanList, "--print", titleRename::kCompanionsCheck, "--print",
         titleRename::kFormatBox},
        &code, {"ZELVOR_DATA_ROOT=" + dir.path() + "/root", "ZELVOR_RELAY_URL=" + QString::fromStdString(relay.url())});
    EXPECT_EQ(code, 0);
    const QStringList lines = linesOf(out);
    // The lines below are indexed from the end, because the number of log lines before them is not
    // fixed: four printed values, and two closing log lines before those. With fewer than six
    // lines the index would be negative, so the test has to stop here.
    ASSERT_GE(lines.size(), 6) << out.toStdString();
    // Only the end of a log line is compared, which leaves room for a prefix in front of the
    // message.
    EXPECT_TRUE(lines[lines.size() - 6].endsWith("改名结束，请检查是否改名成功")) << out.toStdString();
    EXPECT_TRUE(lines[lines.size() - 5].endsWith("共1个：成功1个，未改名0个，失败0个")) << out.toStdString();
    // After the job, in the order asked, one line each.
    EXPECT_EQ(lines.mid(lines.size() - 4),
              (QStringList{covers::kTitlesBox + "=第一行\\r\\n第二行\\x1b[2J\\n", titleRename::kPlanList + "=1\ta\t新标题",
                           titleRename::kCompanionsCheck + "=假", titleRename::kFormatBox + "=mp4"}));
    // The plan row shows the title without an extension, and the file on disk keeps its own.
    EXPECT_TRUE(fx::exists(material + "/新标题.mp4"));
}

TEST(Cli, SignalsStopALongJobAndTheProgramEndsCleanly) {
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
        QTemporaryDir dir;
        QDir().mkpath(dir.path() + "/in");
        // The process is driven directly because the test must send a signal while it is still
        // running.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZELVOR_DATA_ROOT", dir.path() + "/root");
        env.insert("ZELVOR_RELAY_URL", "http://127.0.0.1:9");  // never reached: there is nothing to rewrite
        p.setProcessEnvironment(env);
        // The monitor runs until it is stopped.
        p.start(cli(), {"run", "monitor", "--set", monitor::kWatchedBox + "=" + dir.path() + "/in", "--set",
                        monitor::kSaveBox + "=" + dir.path() + "/out", "--print", monitor::kStartButton});
        ASSERT_TRUE(p.waitForStarted(10000));
        QByteArray out;
        QElapsedTimer t;
        t.start();
        // Output is collected across reads, so a message split between two of them is still found.
        // The loop also ends after 30 seconds or when the process dies, and the assertion after it
        // then fails. Signalling earlier could hit the program during start-up, before it is ready
        // to handle a stop.
        while (!out.contains("继续监控文章") && t.elapsed() < 30000 && p.state() == QProcess::Running) {
            p.waitForReadyRead(200);
            out += p.readAllStandardOutput();
        }
        ASSERT_TRUE(out.contains("继续监控文章")) << out.toStdString();  // one pass done, now waiting

        ::kill(pid_t(p.processId()), sig);
        const bool ended = p.waitForFinished(10000);
        // The child is killed and waited for before the assertion, because a failed ASSERT leaves
        // the test at once.
        if (!ended) {
            p.kill();
            p.waitForFinished(5000);
        }
        ASSERT_TRUE(ended) << "the job did not honour the stop";
        // What --print asks for is written after the job, so the rest of the output has to be read
        // once the process has ended.
        out += p.readAllStandardOutput();
        // A process ended by the signal itself would count as a crash. A normal exit with code 0
        // shows that the program caught the signal and returned by itself.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
        // The stop went through the job's own stop path: the button is back at its start caption.
        EXPECT_TRUE(out.endsWith((monitor::kStartButton + "=开始监控\n").toUtf8())) << out.toStdString();
    }
}

TEST(Cli, ControlsNameWhatAJobReadsAndHelpPrintsTheUsage) {
    QTemporaryDir dir;
    const QStringList env{"ZELVOR_DATA_ROOT=" + dir.path()};
    int code = -1;
    // Each line holds name, kind, current value and caption, separated by tabs. An empty value
    // still keeps its column, hence the two tabs in a row for the folder box.
    EXPECT_EQ(linesOf(fx::run(cli(), {"controls", "rename"}, &code, env)),
              (QStringList{"编辑框_待改名目录\tedit\t\t素材文件夹：", "编辑框_待改名素材格式\tedit\tmp4\t素材格式：",
                           "选择框_改写_限制字数\tcheck\t假\t限制字数最高多 字",
                           "编辑框_改写限制字数\tedit\t30\t限制字数最高多 … 字",
                           "选择框_按画面内容起名\tcheck\t假\t按画面内容起名",
                           "编辑框_画面起名提示词\tedit\t" + defaultContentPrompt() + "\t画面起名提示词：",
                           "选择框_批量改名_同步其他\tcheck\t真\t同名文件自动匹配改名"}));
    EXPECT_EQ(code, 0);
    // Only what the job reads is listed: the start button, which can be printed after a monitor
    // run, does not appear.
    EXPECT_EQ(linesOf(fx::run(cli(), {"controls", "monitor"}, &code, env)),
              (QStringList{"编辑框_监控文章目录\tedit\t\t监控文件夹：",
                           "编辑框_监控改写提示词\tmultiline\t请改写下面的文章，要求xxx：[文章内容]\t提示词：",
                           "编辑框_监控改写保存目录\tedit\t\t保存文件夹："}));
    EXPECT_EQ(code, 0);
    // A quick tool without its own list shows the boxes of its page under their group's caption.
    EXPECT_TRUE(linesOf(fx::run(cli(), {"controls", "strip-leading"}, &code, env))
                    .contains("编辑框_分隔符1\tedit\t.\t批量处理标题名前的数字（支持所有文件格式）"));

    const QByteArray help = fx::run(cli(), {"--help"}, &code, env);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(help.contains("zelvor-cli controls JOB")) << help.toStdString();
    // The three bad forms are no job, an unknown job, and an extra word after a valid one.
    for (const QStringList& args :
         QList<QStringList>{{"controls"}, {"controls", "nope"}, {"controls", "rename", "x"}}) {
        fx::run(cli(), args, &code, env);
        EXPECT_EQ(code, 2) << args.join(' ').toStdString();
    }
}

TEST(Cli, RenamePreviewPrintsOneLinePerFileAndMovesNothing) {
    QTemporaryDir dir;
    // The reply carries a reasoning block and blank lines before the title. The preview must show
    // only the title.
    fx::LoopbackServer relay([](const fx::HttpRequest&) {
        return fx::HttpResponse{200, {}, nlohmann::json({{"data", "<think>想想</think>\n\n新标题"}}).dump()};
    });
    const QString material = dir.path() + "/素材";
    fx::writeFile(material + "/a.mp4", "x");
    fx::writeFile(material + "/b.mp4", "x");
    int code = -1;
    const QByteArray out = fx::run(
        cli(), {"run", "rename-preview", "--set", titleRename::kFolderBox + "=" + material}, &code,
        {"ZELVOR_DATA_ROOT=" + dir.path() + "/root", "ZELVOR_RELAY_URL=" + QString::fromStdString(relay.url())});
    EXPECT_EQ(code, 0);
    // Both files get the same title from the server. The first row keeps it, and the second is
    // marked as clashing with row 1, so rows count from one.
    EXPECT_EQ(linesOf(out), (QStringList{"a.mp4\t新标题.mp4\t可改名", "b.mp4\t新标题.mp4\t与第1行重名"}));
    // The rename record that an apply leaves in the folder must be absent as well.
    EXPECT_EQ(fx::tree(material), (QStringList{"a.mp4", "b.mp4"}));
}

// The plan a preview printed, its 改写后 cell edited, is what rename-apply renames by; undo takes it back.
TEST(Cli, RenameApplyTakesThePlanThePreviewPrinted) {
    // The whole round runs twice, once with the main window's jobs and once with those named with
    // "quick-".
    for (const QString window : {QString(), QStringLiteral("quick-")}) {
        SCOPED_TRACE(window.toStdString());
        QTemporaryDir dir;
        fx::LoopbackServer relay([](const fx::HttpRequest&) {
            return fx::HttpResponse{200, {}, nlohmann::json({{"data", "新标题"}}).dump()};
        });
        const QString material = dir.path() + "/素材";
        // The two files differ in content so that a swapped rename can be noticed later.
        fx::writeFile(material + "/a.mp4", "video a");
        fx::writeFile(material + "/b.mp4", "video b");
        const QStringList env{"ZELVOR_DATA_ROOT=" + dir.path() + "/root",
                              "ZELVOR_RELAY_URL=" + QString::fromStdString(relay.url())};
        const QString folder = titleRename::kFolderBox + "=" + material;
        int code = -1;
        QStringList plan = linesOf(fx::run(cli(), {"run", window + "rename-preview", "--set", folder}, &code, env));
        // This has to be an ASSERT, since the second row is edited by index right after it.
        ASSERT_EQ(plan, (QStringList{"a.mp4\t新标题.mp4\t可改名", "b.mp4\t新标题.mp4\t与第1行重名"}));
        // The tabs on both sides confine the replacement to the whole middle cell. The third cell
        // still says that the row clashes with row 1, yet the apply is expected to rename it: the
        // edited title counts, not the old status text.
        plan[1].replace("\t新标题.mp4\t", "\t另一个标题.mp4\t");
        const QString planFile = fx::writeFile(dir.path() + "/plan.tsv", plan.join('\n').toUtf8());

        const QByteArray out = fx::run(
            cli(),
            {"run", window + "rename-apply", "--set", folder, "--set-file", titleRename::kPlanList + "=" + planFile},
            &code, env);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(linesOf(out), (QStringList{"a.mp4\t新标题.mp4\t已改名", "b.mp4\t另一个标题.mp4\t已改名"}));
        // The apply adds its record, 改名记录.json, to the material folder next to the renamed files.
        EXPECT_EQ(fx::tree(material), (QStringList{"另一个标题.mp4", "改名记录.json", "新标题.mp4"}));
        EXPECT_EQ(fx::readFile(material + "/另一个标题.mp4"), "video b");

        // Undo runs in a new process and is given only the folder, so what it needs must have been
        // stored on disk by the apply.
        fx::run(cli(), {"run", window.isEmpty() ? "undo" : "quick-undo", "--set", folder}, &code, env);
        EXPECT_EQ(code, 0);
        // Undo restores the names but leaves the record file in place.
        EXPECT_EQ(fx::tree(material), (QStringList{"a.mp4", "b.mp4", "改名记录.json"}));
    }
}

// Scripts tell a job that would not start (1) from one that did its work (0) and from bad usage (2).
TEST(Cli, AJobThatRefusesToStartExitsOne) {
    QTemporaryDir dir;
    fx::writeFile(dir.path() + "/in/a.txt", "文章");
    // The address only has to be set, so that the first two rows fail on their folder and not on a
    // missing service.
    const QString relay = "ZELVOR_RELAY_URL=http://127.0.0.1:9";
    struct Case {
        QStringList args;
        QStringList env;
        const char* logged;
    };
    // Rows with an empty environment depend on exported service variables having been cleared for
    // the test program. In the third row the folder exists, so the missing service address is the
    // one reason left to refuse.
    const QList<Case> cases{
        {{"run", "rename"}, {relay}, "请先选择需要改名的素材目录"},
        {{"run", "rename", "--set", titleRename::kFolderBox + "=" + dir.path() + "/missing"}, {relay}, "素材目录不存在"},
        {{"run", "rename", "--set", titleRename::kFolderBox + "=" + dir.path() + "/in"}, {}, "未设置文本服务地址"},
        {{"run", "monitor", "--set", monitor::kWatchedBox + "=" + dir.path() + "/in", "--set",
          monitor::kSaveBox + "=" + dir.path() + "/out"},
         {},
         "未配置AI文本服务"},
        {{"run", "strip-leading"}, {}, "请先设置要处理的素材目录"},
    };
    for (const Case& c : cases) {
        int code = -1;
        const QByteArray out = fx::run(cli(), c.args, &code, c.env + QStringList{"ZELVOR_DATA_ROOT=" + dir.path()});
        EXPECT_EQ(code, 1) << c.args.join(' ').toStdString() << ": " << out.toStdString();
        // The reason is looked for on standard output, where the job's log goes.
        EXPECT_TRUE(out.contains(c.logged)) << out.toStdString();
    }
    EXPECT_TRUE(fx::exists(dir.path() + "/in/a.txt"));
}

TEST(CliHost, PrintsTheQuestionAndAnswersOkOnlyWithYes) {
    for (const bool yes : {true, false}) {
        QStringList printed;
        // The callback holds a reference to `printed`, so the list is declared first and outlives
        // the host.
        CliHost host(yes, [&](const QString& line) { printed << line; });
        EXPECT_EQ(host.ask("下载组件", "缺少FFmpeg，是否下载？\n来源：\x1b]0;x\x07"), yes);
        // Question and answer take one line each. The line break in the question is printed as \n,
        // ESC as \x1b and BEL as \x07, so text in a question can neither add lines nor send
        // control codes. Without --yes the answer is Cancel, and the line tells how to get OK.
        EXPECT_EQ(printed, (QStringList{"ask: 下载组件: 缺少FFmpeg，是否下载？\\n来源：\\x1b]0;x\\x07",
                                        yes ? "answer: OK (--yes)" : "answer: Cancel (run with --yes to answer OK)"}));
    }
}

// A fresh process starts a new round; the actions on the video last handed out need the window.
TEST(Cli, CopyVideoPrintsWhatTheClipboardWouldHoldAndTheWindowOnlyActionsAreRefused) {
    QTemporaryDir dir;
    const QString material = dir.path() + "/素材";
    // The names tell number order from text order: compared as text, "10.mp4" comes before
    // "2.mp4", but 2.mp4 must be handed out first. The picture is there to be passed over.
    for (const char* n : {"10.mp4", "2.mp4", "a.jpg"}) fx::writeFile(material + "/" + n);
    const QStringList env{"ZELVOR_DATA_ROOT=" + dir.path()};
    int code = -1;
    const QByteArray out = fx::run(
        cli(), {"run", "copy-video", "--set", quickcopy::kFolderBox + "=" + material, "--print", quickcopy::kStatus},
        &code, env);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(linesOf(out), (QStringList{"clipboard: " + material + "/2.mp4",
                                         quickcopy::kStatus + "=复制视频路径：" + material + "/2.mp4"}));
    const QStringList listed = linesOf(fx::run(cli(), {"list"}, &code, env));
    // The tab ends the name column, so a job whose name merely starts with "copy-video" is not
    // counted.
    EXPECT_TRUE(listed.filter("copy-video\t").size() == 1) << listed.join('\n').toStdString();
    // These jobs are missing from the list and also refused when named. The refusal counts as bad
    // usage, code 2 with nothing on standard output, and not as a job that declined to start.
    for (const char* job : {"copy-cover", "used-material"}) {
        EXPECT_TRUE(listed.filter(QString::fromUtf8(job) + "\t").isEmpty()) << job;
        const QByteArray refused = fx::run(cli(), {"run", job}, &code, env);
        EXPECT_EQ(code, 2) << job;
        EXPECT_TRUE(refused.isEmpty()) << refused.toStdString();
    }
    EXPECT_EQ(fx::tree(material), (QStringList{"10.mp4", "2.mp4", "a.jpg"}));
}

// Both programs answer --help and --version at once, with no display and no window; the window
// program without a display says so and exits 1 instead of aborting.
TEST(EntryPoints, HelpVersionAndAMissingDisplay) {
    // The expected version comes from the same class the test links, so a new version needs no
    // edit here.
    const QString version = AppContext().version;
    // Setting the variables to empty overrides the values inherited from the test's own
    // environment, such as a platform chosen for a run without a screen.
    const QStringList noDisplay{"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="};
    // Empty strings mean different things in the last two fields: an empty `out` demands empty
    // standard output, while an empty `err` matches anything, so those rows do not check standard
    // error.
    struct Case {
        QString program;
        QStringList args;
        QStringList env;
        int code;
        QString out;  // stdout starts with this
        QString err;  // stderr holds this
    };
    const QList<Case> cases{
        {"zelvor-cli", {"--version"}, {}, 0, "zelvor-cli " + version + "\n", ""},
        {"zelvor-cli", {"--help"}, {}, 0, "usage: zelvor-cli list\n", ""},
        {"zelvor", {"--version"}, noDisplay, 0, "zelvor " + version + "\n", ""},
        {"zelvor", {"--help"}, noDisplay, 0, "usage: zelvor ", ""},
        {"zelvor", {"-h"}, noDisplay, 0, "usage: zelvor ", ""},
        {"zelvor", {}, noDisplay, 1, "", "无法打开显示器"},
        // A display that does not answer: Qt gives up inside the application object.
        {"zelvor", {}, {"DISPLAY=:65500", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}, 1, "", "无法打开显示器"},
        {"zelvor", {"--frobnicate"}, {"QT_QPA_PLATFORM=offscreen"}, 2, "", "unknown option '--frobnicate'"},
    };
    for (const Case& c : cases) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The pair is split at the first "=" only, so a value may contain more of them: "A=b=c"
        // gives "A" and "b=c". "DISPLAY=" gives an empty value.
        for (const QString& kv : c.env) env.insert(kv.section('=', 0, 0), kv.section('=', 1));
        p.setProcessEnvironment(env);
        p.start(fx::toolPath(c.program), c.args);
        ASSERT_TRUE(p.waitForFinished(60000));
        const QString what = c.program + ' ' + c.args.join(' ');
        // An abort inside Qt would show up here as a crash, so this check must hold before the
        // exit code means anything.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << what.toStdString();
        EXPECT_EQ(p.exitCode(), c.code) << what.toStdString();
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_TRUE(c.out.isEmpty() ? out.isEmpty() : out.startsWith(c.out)) << what.toStdString() << ": "
                                                                             << out.toStdString();
        EXPECT_TRUE(err.contains(c.err)) << what.toStdString() << ": " << err.toStdString();
    }
}
