#include "rename/rename.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/main_controls.h"
#include "rename/rename_plan.h"
#include "rename/rename_record.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/runlog.h"
#include "shell/windows.h"
#include "support/fixtures.h"
#include "support/gtest_qt.h"
#include "support/log_lines.h"
#include "support/loopback_server.h"
#include "textkit/json.h"

namespace {
const QString kFolder = titleRename::kFolderBox;
const QString kList = titleRename::kPlanList;
const QString kRecord = QStringLiteral("改名记录.json");

// The title inside the prompt's 【...】.
std::string titleOf(const std::string& prompt) {
    // Offsets here are bytes, not characters: open.size() counts the UTF-8 bytes of the opening
    // marker, so substr starts exactly at the title. When either marker is missing the result is
    // empty, and answer() then finds no table entry for it unless a test lists an empty title.
    const std::string open = "根据标题内容：【", close = "】执行以下操作";
    const size_t a = prompt.find(open), b = prompt.find(close);
    return a == std::string::npos || b == std::string::npos ? std::string()
                                                            : prompt.substr(a + open.size(), b - a - open.size());
}

// Going through dump() escapes quotes and line breaks, so an answer such as 新标题"二" followed by a
// newline still arrives as valid JSON and reaches the title cleaning unchanged.
std::string dataAnswer(const std::string& text) {
    return nlohmann::json({{"data", text}}).dump();
}

// Takes the list by value, so the caller's list keeps its order. Expected file lists can be
// written in whatever order reads best and are sorted before being compared with tree().
QStringList sorted(QStringList l) {
    l.sort();
    return l;
}

// The job's log, with a hook run as each line is appended: the moment to change the disk under a job.
struct HookedLog : fx::LogLines {
    // Left empty unless a test sets it. It is called after the line has been stored and before
    // append returns, so the job is paused at that point while the hook changes files. A test that
    // runs another job afterwards should reset it.
    std::function<void(const QString&)> onLine;
    void append(const QString& text) override {
        fx::LogLines::append(text);
        if (onLine) onLine(text);
    }
};

class Rename : public ::testing::Test {
   protected:
    void SetUp() override {
        fx::clearServiceEnv();
        ASSERT_TRUE(tmp.isValid());
        app.runDir = tmp.path() + QStringLiteral("/run");
        app.dataRoot = tmp.path() + QStringLiteral("/data");
        app.services.setValue(settings::kRelayUrl, QString::fromStdString(relay.url()));
        app.services.setValue(settings::kServiceKey, QStringLiteral("key-1"));
        material = tmp.path() + QStringLiteral("/素材");
        QDir().mkpath(material);
        form.setText(kFolder, material);
        // One request at a time, so that the server sees them in list order; parallel runs have tests
        // of their own.
        app.services.setValue(settings::kAiParallel, QStringLiteral("1"));
    }

    // Answers each title from the table; a title not in it gets a refusal-free echo "新" + title.
    void answer(QHash<std::string, std::string> answers) {
        // The table is captured by value because the handler outlives this call: requests arrive
        // later, while a job is running, when the parameter is already gone. Table values are
        // complete response bodies, which lets a test send broken JSON or an object without
        // "data"; the status is 200 in either case.
        relay.setHandler([answers](const fx::HttpRequest& r) {
            const std::string title = titleOf(r.query("u_t"));
            const auto it = answers.find(title);
            return fx::HttpResponse{200, {}, it != answers.end() ? *it : dataAnswer("新" + title)};
        });
    }

    void run(const titleRename::Setup& window = titleRename::mainSetup()) {
        JobContext ctx{form, log, stop, app, titleRename::kRenameButton};
        titleRewriteJob(ctx, window);
    }
    void undo() {
        JobContext ctx{form, log, stop, app, titleRename::kUndoButton};
        undoRenameJob(ctx);
    }
    void preview(const titleRename::Setup& window = titleRename::mainSetup()) {
        JobContext ctx{form, log, stop, app, titleRename::kPreviewButton};
        renamePreviewJob(ctx, window);
    }
    // True when the job refused to start.
    bool applyPreview(const titleRename::Setup& window = titleRename::mainSetup()) {
        JobContext ctx{form, log, stop, app, titleRename::kApplyButton};
        applyPreviewJob(ctx, window);
        return ctx.refused;
    }
    // The visible cells of the list: 序号, 原标题, 改写后, 状态.
    QList<QStringList> shownRows() const {
        QList<QStringList> rows = form.rows(kList);
        for (QStringList& r : rows) r = r.mid(0, 4);
        return rows;
    }
    QStringList statuses() const {
        QStringList out;
        for (const QStringList& r : form.rows(kList)) out << r.value(3);
        return out;
    }

    QString at(const QString& rel) const { return material + QLatin1Char('/') + rel; }
    QString file(const QString& rel, const QByteArray& bytes = "x") const { return fx::writeFile(at(rel), bytes); }
    QStringList tree() const { return fx::tree(material); }
    QList<QPair<QString, QString>> record(const QString& folder) const {
        textkit::JsonTable t;
        QList<QPair<QString, QString>> out;
        if (!t.loadFile(folder + QLatin1Char('/') + kRecord)) return out;
        for (const QString& k : t.keys()) out.append({k, t.getText(k)});
        return out;
    }

    // Declared first and therefore destroyed last: the folder is deleted after the server, form
    // and log that were used with it are gone.
    QTemporaryDir tmp;
    fx::LoopbackServer relay;
    Form form{mainWindowControls()};
    // Lines pile up over the jobs of one test, which is why log.lines is cleared before the
    // complete output of a later job is compared.
    HookedLog log;
    StopToken stop;
    AppContext app;
    QString material;
};
}  // namespace

TEST_F(Rename, RenamesFilesCoversAndSubfoldersAndUndoesFromTheRecord) {
    file(QStringLiteral("a.mp4"), "video a");
    file(QStringLiteral("a.jpg"), "cover a");  // a.png is missing: skipped
    file(QStringLiteral("b.MP4"), "video b");  // the format matches any case; the extension on disk stays
    file(QStringLiteral("b.png"), "cover b");
    file(QStringLiteral("c.mp4/c.mp4"), "video c");  // a folder carrying the old name is not touched
    file(QStringLiteral("notes.txt"));
    answer({{"a", dataAnswer("【夏日:清凉/好物?】")}, {"b", dataAnswer("新标题\"二\"|<三>*\n")}});
    form.setText(titleRename::kFormatBox, QStringLiteral("mp4"));
    form.setChecked(titleRename::kLimitCheck, true);
    form.setText(titleRename::kLimitBox, QStringLiteral("20"));
    form.setCurrent(windows::mainWindow::kPages, 2);

    run();

    const QString a = QStringLiteral("夏日：清凉、好物？");
    const QString b = QStringLiteral("新标题＂二＂ 《三》");
    EXPECT_EQ(tree(), sorted(QStringList{QStringLiteral("c.mp4/新c.mp4"), QStringLiteral("notes.txt"),
                                         b + QStringLiteral(".MP4"), b + QStringLiteral(".png"),
                                         a + QStringLiteral(".jpg"), a + QStringLiteral(".mp4"), kRecord}));
    EXPECT_EQ(fx::readFile(at(a + QStringLiteral(".mp4"))), "video a");
    EXPECT_EQ(form.current(windows::mainWindow::kPages), 0);

    // Each prompt carries the length clause right after the base prompt; the key goes along.
    ASSERT_EQ(relay.requestCount(), 3u);
    for (const fx::HttpRequest& r : relay.requests()) {
        EXPECT_EQ(r.query("km"), "key-1");
        const std::string end = "4、输出唯一结果为改写后的标题，内容不要有多余内容。5、文件名长度不超过20字";
        const std::string prompt = r.query("u_t");
        EXPECT_EQ(prompt.substr(prompt.size() - end.size()), end);
    }

    EXPECT_EQ(form.rows(kList),
              (QList<QStringList>{{QStringLiteral("1"), QStringLiteral("a"), a},
                                  {QStringLiteral("2"), QStringLiteral("b"), b},
                                  {QStringLiteral("3"), QStringLiteral("c"), QStringLiteral("新c")}}));
    EXPECT_EQ(
        log.lines,
        (QStringList{
            QStringLiteral("开始执行第1任务"), QStringLiteral("1改名前【a】改名后【") + a + QStringLiteral("】"),
            QStringLiteral("开始执行第2任务"), QStringLiteral("2改名前【b】改名后【") + b + QStringLiteral("】"),
            QStringLiteral("开始执行第3任务"), QStringLiteral("3改名前【c】改名后【新c】"),
            QStringLiteral("改名结束，请检查是否改名成功"), QStringLiteral("共3个：成功3个，未改名0个，失败0个")}));

    // The record sits in the chosen folder only, in rename order.
    const auto members = record(material);
    EXPECT_EQ(members, (QList<QPair<QString, QString>>{
                           {at(QStringLiteral("a.mp4")), at(a + QStringLiteral(".mp4"))},
                           {at(QStringLiteral("b.MP4")), at(b + QStringLiteral(".MP4"))},
                           {at(QStringLiteral("c.mp4/c.mp4")), at(QStringLiteral("c.mp4/新c.mp4"))}}));
    EXPECT_FALSE(fx::exists(at(QStringLiteral("c.mp4/")) + kRecord));

    // Undo brings the files and their covers back, last rename first; a second undo moves nothing.
    for (int round = 0; round < 2; ++round) {
        log.lines.clear();
        undo();
        EXPECT_EQ(
            log.lines,
            (QStringList{QStringLiteral("1恢复文件名：") + QDir::toNativeSeparators(at(QStringLiteral("c.mp4/c.mp4"))),
                         QStringLiteral("2恢复文件名：") + QDir::toNativeSeparators(at(QStringLiteral("b.MP4"))),
                         QStringLiteral("3恢复文件名：") + QDir::toNativeSeparators(at(QStringLiteral("a.mp4"))),
                         QStringLiteral("完成"), QStringLiteral("撤销改名完成：恢复3个，失败0个")}));
        EXPECT_EQ(tree(), sorted(QStringList{QStringLiteral("a.jpg"), QStringLiteral("a.mp4"), QStringLiteral("b.MP4"),
                                             QStringLiteral("b.png"), QStringLiteral("c.mp4/c.mp4"),
                                             QStringLiteral("notes.txt"), kRecord}));
    }
    EXPECT_EQ(fx::readFile(at(QStringLiteral("a.jpg"))), "cover a");
    EXPECT_EQ(record(material), members);  // undo leaves the record as it was
}

TEST_F(Rename, FailedRefusedAndCollidingAnswers) {
    file(QStringLiteral("【热门】美食.mp4"));
    file(QStringLiteral("plain.mp4"), "plain");
    file(QStringLiteral("junk.mp4"), "junk");
    file(QStringLiteral("clash.mp4"), "clash");
    file(QStringLiteral("taken.mp4"), "taken");
    file(QStringLiteral("taken.jpg"), "taken cover");
    file(QStringLiteral("clash.jpg"), "clash cover");
    answer({{"【热门】美食", dataAnswer("很抱歉，我无法完成")},
            {"plain", dataAnswer("抱歉不行。很抱歉，")},
            {"junk", "<html>502</html>"},
            {"clash", dataAnswer("taken")},
            {"taken", R"({"msg":"no data"})"}});
    form.setChecked(titleRename::kCompanionsCheck, false);  // covers stay put

    run();

    // The refused title passes the cleaning; the unchanged one maps to itself; failed rewrites and moves are
    // not recorded: the clash never left its name, and taken.mp4 is not its way back.
    EXPECT_EQ(tree(),
              sorted(QStringList{QStringLiteral("clash.jpg"), QStringLiteral("clash.mp4"), QStringLiteral("junk.mp4"),
                                 QStringLiteral("plain.mp4"), QStringLiteral("taken.jpg"), QStringLiteral("taken.mp4"),
                                 QStringLiteral("热门美食.mp4"), kRecord}));
    EXPECT_EQ(fx::readFile(at(QStringLiteral("taken.mp4"))), "taken");
    QHash<QString, QString> cells;
    for (const QStringList& row : form.rows(kList)) cells.insert(row[1], row[2]);
    EXPECT_EQ(cells.value(QStringLiteral("【热门】美食")), QStringLiteral("热门美食"));
    EXPECT_EQ(cells.value(QStringLiteral("plain")), QStringLiteral("plain"));
    EXPECT_EQ(cells.value(QStringLiteral("junk")), QStringLiteral("改写失败"));
    EXPECT_EQ(cells.value(QStringLiteral("taken")), QStringLiteral("改写失败"));
    EXPECT_EQ(cells.value(QStringLiteral("clash")), QStringLiteral("taken"));
    QHash<QString, QString> members;
    for (const auto& [k, v] : record(material)) members.insert(k, v);
    EXPECT_EQ(members, (QHash<QString, QString>{
                           {at(QStringLiteral("【热门】美食.mp4")), at(QStringLiteral("热门美食.mp4"))},
                           {at(QStringLiteral("plain.mp4")), at(QStringLiteral("plain.mp4"))},
                       }));

    // Every file that keeps its name says why; the last line counts them.
    QStringList why = log.lines.filter(QStringLiteral("未改名：")) + log.lines.filter(QStringLiteral("改写失败："));
    for (QString& line : why) line.remove(0, 1);  // the task number: the listing order is the disk's
    EXPECT_EQ(sorted(why),
              sorted(QStringList{QStringLiteral("未改名：新名称与原名相同"), QStringLiteral("未改名：同名文件已存在"),
                                 QStringLiteral("改写失败：文本服务的应答不是 JSON"),
                                 QStringLiteral("改写失败：文本服务的应答里没有回答（data）")}))
        << log.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(log.lines.last(), QStringLiteral("共5个：成功1个，未改名2个，失败2个"));

    undo();
    EXPECT_EQ(fx::readFile(at(QStringLiteral("taken.mp4"))), "taken");
    EXPECT_EQ(fx::readFile(at(QStringLiteral("clash.mp4"))), "clash");
    EXPECT_TRUE(fx::exists(at(QStringLiteral("【热门】美食.mp4"))));
}

TEST_F(Rename, AStopKeepsTheWayBackForWhatWasRenamed) {
    file(QStringLiteral("1.mp4"));
    file(QStringLiteral("2.mp4"));
    file(QStringLiteral("3.mp4"));
    fx::writeFile(at(kRecord), R"({"/earlier/x.mp4":"/earlier/y.mp4"})");
    relay.setHandler([this](const fx::HttpRequest& r) {
        const std::string title = titleOf(r.query("u_t"));
        if (title == "2") stop.requestStop();  // the user clicks 停止 while the second title is asked
        return fx::HttpResponse{200, {}, dataAnswer("新" + title)};
    });

    run();

    EXPECT_EQ(tree(), sorted(QStringList{QStringLiteral("2.mp4"), QStringLiteral("3.mp4"), QStringLiteral("新1.mp4"),
                                         kRecord}));
    EXPECT_EQ(record(material), (QList<QPair<QString, QString>>{
                                    {QStringLiteral("/earlier/x.mp4"), QStringLiteral("/earlier/y.mp4")},
                                    {at(QStringLiteral("1.mp4")), at(QStringLiteral("新1.mp4"))}}));
    EXPECT_FALSE(log.lines.contains(QStringLiteral("改名结束，请检查是否改名成功")));
    EXPECT_EQ(relay.requestCount(), 2u);

    StopToken fresh;
    JobContext ctx{form, log, fresh, app, titleRename::kUndoButton};
    log.lines.clear();
    undoRenameJob(ctx);
    EXPECT_EQ(log.lines,
              (QStringList{QStringLiteral("1恢复文件名：") + QDir::toNativeSeparators(at(QStringLiteral("1.mp4"))),
                           QStringLiteral("2恢复失败：") + QDir::toNativeSeparators(QStringLiteral("/earlier/x.mp4")) +
                               QStringLiteral("，记录中的路径不在素材目录内"),
                           QStringLiteral("完成"), QStringLiteral("撤销改名完成：恢复1个，失败1个")}));
    EXPECT_EQ(tree(),
              sorted(QStringList{QStringLiteral("1.mp4"), QStringLiteral("2.mp4"), QStringLiteral("3.mp4"), kRecord}));
}

TEST_F(Rename, QuickVariantAlwaysMovesCoversAndLeavesThePage) {
    file(QStringLiteral("v.mp4"));
    file(QStringLiteral("v.JPG"));
    file(QStringLiteral("v.png"));
    answer({});
    form.setChecked(titleRename::kCompanionsCheck, false);
    form.setCurrent(windows::mainWindow::kPages, 3);
    run(titleRename::quickSetup());
    EXPECT_EQ(tree(), sorted(QStringList{QStringLiteral("新v.JPG"), QStringLiteral("新v.mp4"),
                                         QStringLiteral("新v.png"), kRecord}));
    EXPECT_EQ(form.current(windows::mainWindow::kPages), 3);
}

TEST_F(Rename, NothingToWorkOnEndsWithOneLine) {
    struct Case {
        QString folder;
        QString line;
    };
    // Blank text counts as no folder, a folder that does not exist is named in the message, and
    // the root of the file system is turned down although it exists. Messages show paths with the
    // platform's own separators, hence toNativeSeparators in the expected lines.
    const Case cases[] = {
        {QString(), QStringLiteral("请先选择需要改名的素材目录")},
        {QStringLiteral("   "), QStringLiteral("请先选择需要改名的素材目录")},
        {tmp.path() + QStringLiteral("/missing"),
         QStringLiteral("素材目录不存在：") + QDir::toNativeSeparators(tmp.path() + QStringLiteral("/missing"))},
        {QStringLiteral("/"), QStringLiteral("不能直接处理磁盘根目录，请选择素材所在的文件夹：") +
                                  QDir::toNativeSeparators(QStringLiteral("/"))},
    };
    answer({});
    for (const Case& c : cases) {
        log.lines.clear();
        form.setText(kFolder, c.folder);
        run();
        // Comparing the whole log shows that the job ends right after its message, without the
        // usual closing line. The checks below the loop add that the missing folder was not
        // created and the service was not asked.
        EXPECT_EQ(log.lines, QStringList{c.line}) << c.folder.toStdString();
    }
    EXPECT_FALSE(fx::exists(tmp.path() + QStringLiteral("/missing")));
    EXPECT_EQ(relay.requestCount(), 0u);

    log.lines.clear();
    form.setText(kFolder, QString());
    undo();
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("请先选择需要改名的素材目录")});
}

TEST_F(Rename, UndoMovesOnlyFilesInsideTheFolder) {
    const QString outside = fx::writeFile(tmp.path() + QStringLiteral("/elsewhere/keep.txt"), "keep");
    file(QStringLiteral("sub/b.mp4"));
    nlohmann::ordered_json crafted;
    crafted[QString(tmp.path() + QStringLiteral("/taken.txt")).toStdString()] = outside.toStdString();
    crafted[at(QStringLiteral("sub/../../grabbed.txt")).toStdString()] = outside.toStdString();
    crafted[at(QStringLiteral("sub/a.mp4")).toStdString()] = at(QStringLiteral("sub/b.mp4")).toStdString();
    fx::writeFile(at(kRecord), QByteArray::fromStdString(crafted.dump()));

    undo();
    EXPECT_EQ(fx::readFile(outside), "keep");
    EXPECT_EQ(tree(), sorted(QStringList{QStringLiteral("sub/a.mp4"), kRecord}));
    EXPECT_EQ(log.lines.size(), 5);
    EXPECT_EQ(log.lines.last(), QStringLiteral("撤销改名完成：恢复1个，失败2个"));
}

TEST_F(Rename, NothingIsRenamedWithoutAWayBack) {
    const QString line = QStringLiteral("改名记录无法写入，改名已停止，");
    const QString shownRecord = QDir::toNativeSeparators(at(kRecord));

    // A folder where the record file belongs: found before any title is asked.
    file(QStringLiteral("a.mp4"));
    file(QStringLiteral("a.jpg"));
    QDir().mkpath(at(kRecord));
    answer({});
    run();
    EXPECT_EQ(tree(), sorted(QStringList{QStringLiteral("a.jpg"), QStringLiteral("a.mp4")}));
    EXPECT_EQ(log.lines, QStringList{line + QStringLiteral("没有文件被改名：") + shownRecord});
    EXPECT_EQ(relay.requestCount(), 0u);

    // The record becomes unwritable during the run: the file whose way back was not saved stays put.
    QDir(at(kRecord)).removeRecursively();
    file(QStringLiteral("b.mp4"));
    log.lines.clear();
    relay.setHandler([this](const fx::HttpRequest& r) {
        const std::string title = titleOf(r.query("u_t"));
        if (title == "b") {
            QFile::remove(at(kRecord));
            QDir().mkpath(at(kRecord));
        }
        return fx::HttpResponse{200, {}, dataAnswer("新" + title)};
    });
    run();
    EXPECT_EQ(tree(),
              sorted(QStringList{QStringLiteral("b.mp4"), QStringLiteral("新a.jpg"), QStringLiteral("新a.mp4")}));
    EXPECT_EQ(log.lines.value(log.lines.size() - 2), line + QStringLiteral("此前的改名可以撤销：") + shownRecord);
    EXPECT_EQ(log.lines.last(), QStringLiteral("改名失败：改名记录无法写入；成功1个，失败0个"));
    EXPECT_FALSE(log.lines.contains(QStringLiteral("改名结束，请检查是否改名成功")));
}

TEST_F(Rename, CliRunsTheJobWithTheUsersServiceSettings) {
    // The space and the & have to survive the request. An unescaped & would end the query
    // parameter early and cut off the marker behind the title, so titleOf() would find nothing.
    file(QStringLiteral("旧 标题&1.mp4"));
    answer({});
    // The relay address comes from the settings file of the data root, as the window saved it.
    fx::writeFile(app.dataRoot + QStringLiteral("/data/qxai.ini"),
                  QStringLiteral("[服务]\nrelay_url=%1\n").arg(QString::fromStdString(relay.url())).toUtf8());
    // The tool is a separate process and knows nothing of the settings held by this fixture. It
    // gets the data root through its environment and reads the relay address from the file written
    // above. The code starts at -1 so that a tool that never ran cannot pass for a success.
    int code = -1;
    const QString out = QString::fromUtf8(fx::run(fx::toolPath(QStringLiteral("zelvor-cli")),
                                                  {QStringLiteral("run"), QStringLiteral("rename"),
                                                   QStringLiteral("--set"), kFolder + QLatin1Char('=') + material},
                                                  &code, {QStringLiteral("ZELVOR_DATA_ROOT=") + app.dataRoot}));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(out.contains(QStringLiteral("1改名前【旧 标题&1】改名后【新旧 标题&1】"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("改名结束，请检查是否改名成功")));
    EXPECT_EQ(tree(), sorted(QStringList{kRecord, QStringLiteral("新旧 标题&1.mp4")}));
}

TEST_F(Rename, UndoBringsBackNamesTheFileSystemHeld) {
    // Legal on Linux, but not as AI-made names: the rename cleans them, undo must still put them back.
    const QStringList names{QStringLiteral("Part 1: Intro"), QStringLiteral("why?"), QStringLiteral("a\\b"),
                            QStringLiteral("<x>|\"y\"*")};
    QStringList before{kRecord};
    for (const QString& n : names) before << n + QStringLiteral(".mp4");
    before << QStringLiteral("Part 1: Intro.jpg") << QStringLiteral("why?.PNG");
    for (const QString& f : before.mid(1)) file(f, f.toUtf8());
    answer({});

    run();
    EXPECT_EQ(tree(), sorted(QStringList{kRecord, QStringLiteral("新Part 1： Intro.mp4"),
                                         QStringLiteral("新Part 1： Intro.jpg"), QStringLiteral("新why？.mp4"),
                                         QStringLiteral("新why？.PNG"), QStringLiteral("新a、b.mp4"),
                                         QStringLiteral("新《x》 ＂y＂.mp4")}));

    for (int round = 0; round < 2; ++round) {  // the second finds every file back already
        log.lines.clear();
        undo();
        EXPECT_EQ(tree(), sorted(before));
        EXPECT_EQ(log.lines.filter(QStringLiteral("恢复文件名：")).size(), names.size())
            << log.lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(log.lines.size(), names.size() + 2);
        EXPECT_EQ(log.lines.last(), QStringLiteral("撤销改名完成：恢复%1个，失败0个").arg(names.size()));
    }
    for (const QString& f : before.mid(1)) EXPECT_EQ(fx::readFile(at(f)), f.toUtf8());
}

TEST_F(Rename, UndoSaysWhatItCouldNotRestoreAndTriesAgainNextTime) {
    struct Case {
        QString oldName, newName;
        bool newExists, oldExists;
        QString outcome;  // the log line after the number
    };
    const Case cases[] = {
        // The renamed file is still at its new name and another file has taken the old one: not restored.
        {QStringLiteral("busy.mp4"), QStringLiteral("占用的.mp4"), true, true,
         QStringLiteral("恢复失败：%1，原名已被其他文件占用")},
        {QStringLiteral("gone.mp4"), QStringLiteral("新gone.mp4"), false, false,
         QStringLiteral("恢复失败：%1，改名后的文件已不在：") +
             QDir::toNativeSeparators(at(QStringLiteral("新gone.mp4")))},
        {QStringLiteral("back.mp4"), QStringLiteral("新back.mp4"), false, true, QStringLiteral("恢复文件名：%1")},
        {QStringLiteral("removed/x.mp4"), QStringLiteral("新x.mp4"), true, false,
         QStringLiteral("恢复失败：%1，原来的文件夹已不存在")},
        {QString(86, QChar(0x957F)) + QStringLiteral(".mp4"), QStringLiteral("新长.mp4"), true, false,
         QStringLiteral("恢复失败：%1，文件名超过255字节")},  // 262 bytes: no file system held it
    };
    nlohmann::ordered_json crafted;
    for (const Case& c : cases) {
        crafted[at(c.oldName).toStdString()] = at(c.newName).toStdString();
        if (c.newExists) file(c.newName, "moved");
        if (c.oldExists) file(c.oldName, "back");
    }
    const QByteArray recordBytes = QByteArray::fromStdString(crafted.dump());
    fx::writeFile(at(kRecord), recordBytes);
    const QStringList before = tree();

    undo();
    QStringList expected;
    int i = 0;
    for (auto c = std::rbegin(cases); c != std::rend(cases); ++c)
        expected << QString::number(++i) + c->outcome.arg(QDir::toNativeSeparators(at(c->oldName)));
    expected << QStringLiteral("完成") << QStringLiteral("撤销改名完成：恢复1个，失败4个");
    EXPECT_EQ(log.lines, expected);
    EXPECT_EQ(tree(), before);

    // The record is left as it was, so once the file is back where the rename put it, undo takes it home.
    EXPECT_EQ(fx::readFile(at(kRecord)), recordBytes);
    file(QStringLiteral("新gone.mp4"), "found");
    log.lines.clear();
    undo();
    const int second = int(std::size(cases)) - 1;  // gone.mp4 is the second member, so it is tried second to last
    EXPECT_EQ(log.lines.value(second - 1), QString::number(second) + QStringLiteral("恢复文件名：") +
                                               QDir::toNativeSeparators(at(QStringLiteral("gone.mp4"))));
    EXPECT_EQ(fx::readFile(at(QStringLiteral("gone.mp4"))), "found");
    EXPECT_EQ(fx::readFile(at(QStringLiteral("占用的.mp4"))), "moved");
}

TEST_F(Rename, ChainedRenamesAreUndoneInOnePass) {
    file(QStringLiteral("a.mp4"), "video a");
    file(QStringLiteral("a.jpg"), "cover a");
    file(QStringLiteral("b.mp4"), "video b");
    file(QStringLiteral("b.jpg"), "cover b");
    // a is asked first and leaves its name, then b moves into it. Undo has to go backwards: a.mp4
    // returns to b.mp4, and after that x.mp4 can become a.mp4. In forward order a would still be
    // occupied. The covers go through the same chain, and the contents checked below show that
    // none was mixed up.
    answer({{"a", dataAnswer("x")}, {"b", dataAnswer("a")}});

    run();
    EXPECT_EQ(fx::readFile(at(QStringLiteral("x.mp4"))), "video a");
    EXPECT_EQ(fx::readFile(at(QStringLiteral("a.mp4"))), "video b");
    EXPECT_EQ(fx::readFile(at(QStringLiteral("a.jpg"))), "cover b");

    undo();
    EXPECT_EQ(tree(), sorted(QStringList{QStringLiteral("a.jpg"), QStringLiteral("a.mp4"), QStringLiteral("b.jpg"),
                                         QStringLiteral("b.mp4"), kRecord}));
    EXPECT_EQ(fx::readFile(at(QStringLiteral("a.mp4"))), "video a");
    EXPECT_EQ(fx::readFile(at(QStringLiteral("a.jpg"))), "cover a");
    EXPECT_EQ(fx::readFile(at(QStringLiteral("b.mp4"))), "video b");
    EXPECT_EQ(fx::readFile(at(QStringLiteral("b.jpg"))), "cover b");
}

TEST_F(Rename, AnswersThatWouldHideTheFileAreDotFree) {
    struct Case {
        std::string title, answer;
        QString cell;
    };
    // Dots and blanks at the front are stripped after the brackets have been removed, so 【.】 .新
    // ends as 新, while a dot further in stays, as in a.b. If nothing is left, the rewrite counts
    // as failed. A leading dot matters because Unix systems hide such files.
    const Case cases[] = {
        {"d1", ".", QStringLiteral("改写失败")},       {"d2", "..", QStringLiteral("改写失败")},
        {"d3", " . . \n", QStringLiteral("改写失败")}, {"d4", ".hidden", QStringLiteral("hidden")},
        {"d5", "..a.b", QStringLiteral("a.b")},        {"d6", "【.】 .新", QStringLiteral("新")},
    };
    QHash<std::string, std::string> answers;
    for (const Case& c : cases) {
        file(QString::fromStdString(c.title) + QStringLiteral(".mp4"));
        answers.insert(c.title, dataAnswer(c.answer));
    }
    answer(answers);

    run();
    QStringList expected{kRecord};
    for (const QStringList& row : form.rows(kList)) {
        // The row is matched by its title, so the order of the list plays no part. The assertion
        // has to come before c is used, because an unknown title gives the end of the array. A
        // failed row is expected to keep its old file name.
        const auto c = std::find_if(std::begin(cases), std::end(cases),
                                    [&](const Case& k) { return QString::fromStdString(k.title) == row[1]; });
        ASSERT_NE(c, std::end(cases));
        EXPECT_EQ(row[2], c->cell) << c->title;
        expected << (c->cell == QStringLiteral("改写失败") ? row[1] : c->cell) + QStringLiteral(".mp4");
    }
    // The loop above looks at rows that exist; this count catches a title that got no row.
    EXPECT_EQ(form.rows(kList).size(), int(std::size(cases)));
    EXPECT_EQ(tree(), sorted(expected));
}

TEST_F(Rename, CoversStayWithAVideoThatCouldNotMove) {
    file(QStringLiteral("clash.mp4"), "clash");
    file(QStringLiteral("clash.jpg"), "clash cover");
    file(QStringLiteral("clash.PNG"), "clash png");
    file(QStringLiteral("taken.mp4"), "taken");
    answer({{"clash", dataAnswer("taken")}, {"taken", R"({"msg":"no data"})"}});

    run();
    EXPECT_TRUE(record(material).isEmpty());  // clash.mp4 never left its name: nothing to bring back
    log.lines.clear();
    undo();
    EXPECT_EQ(tree(), sorted(QStringList{QStringLiteral("clash.PNG"), QStringLiteral("clash.jpg"),
                                         QStringLiteral("clash.mp4"), QStringLiteral("taken.mp4"), kRecord}));
    EXPECT_EQ(fx::readFile(at(QStringLiteral("taken.mp4"))), "taken");
    EXPECT_EQ(log.lines, (QStringList{QStringLiteral("完成"),
                                      QStringLiteral("撤销改名完成：恢复0个，失败0个（改名记录里没有要恢复的文件）")}));
}

TEST_F(Rename, TheRecordIsNeverRenamedEvenWhenItMatchesTheFormat) {
    file(QStringLiteral("a.json"), "{}");
    fx::writeFile(at(kRecord), R"({"/earlier/x.mp4":"/earlier/y.mp4"})");
    answer({});
    form.setText(titleRename::kFormatBox, QStringLiteral("json"));

    run();
    EXPECT_EQ(tree(), sorted(QStringList{QStringLiteral("新a.json"), kRecord}));
    EXPECT_EQ(relay.requestCount(), 1u);
    EXPECT_EQ(record(material), (QList<QPair<QString, QString>>{
                                    {QStringLiteral("/earlier/x.mp4"), QStringLiteral("/earlier/y.mp4")},
                                    {at(QStringLiteral("a.json")), at(QStringLiteral("新a.json"))}}));
}

TEST_F(Rename, AStopWhileTheAnswerIsOnItsWayRenamesNothingMore) {
    file(QStringLiteral("1.mp4"));
    file(QStringLiteral("2.mp4"));
    // The second answer is held back until the user has clicked 停止, then sent whole.
    relay.setHandler([this](const fx::HttpRequest& r) {
        const std::string title = titleOf(r.query("u_t"));
        if (title == "2") {
            QElapsedTimer held;
            held.start();
            while (!stop.stopRequested() && held.elapsed() < 10000)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return fx::HttpResponse{200, {}, dataAnswer("新" + title)};
    });

    auto job = std::async(std::launch::async, [this] { run(); });
    QElapsedTimer waited;
    waited.start();
    while (relay.requestCount() < 2 && waited.elapsed() < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(relay.requestCount(), 2u);
    stop.requestStop();
    ASSERT_EQ(job.wait_for(std::chrono::seconds(20)), std::future_status::ready);

    EXPECT_EQ(tree(), sorted(QStringList{QStringLiteral("2.mp4"), QStringLiteral("新1.mp4"), kRecord}));
    // The stopped title is neither reported nor counted as failed; the run says it stopped.
    EXPECT_EQ(log.lines, (QStringList{QStringLiteral("开始执行第1任务"), QStringLiteral("1改名前【1】改名后【新1】"),
                                      QStringLiteral("开始执行第2任务"),
                                      QStringLiteral("改名已停止：成功1个，失败0个，未处理1个")}));
    EXPECT_EQ(form.rows(kList).value(1).value(2), QString());
}

// The preview only asks and shows; each row's status is decided against the disk and the rows above it.
TEST_F(Rename, PreviewShowsNewNamesAndStatusesWithoutMovingAnything) {
    file(QStringLiteral("a.mp4"));
    file(QStringLiteral("b.mp4"));
    file(QStringLiteral("c.mp4"));
    file(QStringLiteral("d.mp4"));
    file(QStringLiteral("e.mp4"));
    file(QStringLiteral("f.mp4"));
    file(QStringLiteral("已有.mp4"));
    std::string longName;  // 86 three-byte characters: 262 bytes with ".mp4"
    for (int i = 0; i < 86; ++i) longName += "长";
    answer({{"a", dataAnswer("已有")},    // a file of that name exists
            {"b", dataAnswer("同一个")},  // b and c ask for the same name: c is the later row
            {"c", dataAnswer("同一个")},
            {"d", dataAnswer(longName)},  // over 255 bytes with the extension
            {"e", dataAnswer("...")},     // only dots
            {"f", dataAnswer("好标题")},
            {"已有", dataAnswer("已有")}});  // its own name: nothing clashes
    form.addRow(kList, {QStringLiteral("1"), QStringLiteral("旧的一行"), QStringLiteral("旧")});
    const QStringList before = tree();

    preview();

    EXPECT_EQ(tree(), before);
    EXPECT_FALSE(fx::exists(at(kRecord)));
    const QString dLong = QString::fromStdString(longName);
    EXPECT_EQ(shownRows(), (QList<QStringList>{
                               {"1", "a", "已有", "同名文件已存在"},
                               {"2", "b", "同一个", "可改名"},
                               {"3", "c", "同一个", "与第2行重名"},
                               {"4", "d", dLong, "名称超过255字节"},
                               {"5", "e", "", "名称为空"},
                               {"6", "f", "好标题", "可改名"},
                               {"7", "已有", "已有", "可改名"},
                           }));
    EXPECT_EQ(renamePlanLines(form),
              (QStringList{"a.mp4\t已有.mp4\t同名文件已存在", "b.mp4\t同一个.mp4\t可改名",
                           "c.mp4\t同一个.mp4\t与第2行重名", "d.mp4\t" + dLong + ".mp4\t名称超过255字节",
                           "e.mp4\t\t名称为空", "f.mp4\t好标题.mp4\t可改名", "已有.mp4\t已有.mp4\t可改名"}));
    EXPECT_EQ(relay.requestCount(), 7u);
    // What cannot be renamed says why in the log too; the last line counts the rows.
    EXPECT_EQ(log.lines.filter(QStringLiteral("不能改名：")),
              (QStringList{"1不能改名：同名文件已存在", "3不能改名：与第2行重名", "4不能改名：名称超过255字节"}));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("5改写失败：回答只有点和空白，不能用作文件名：...")));
    EXPECT_EQ(log.lines.last(), QStringLiteral("共7个：可改名3个，不能改名3个，改写失败1个"));
}

// Applying renames as the list shows, edits included, asks nothing, skips what cannot be renamed, and
// leaves a record the undo follows.
TEST_F(Rename, AppliedPreviewRenamesAsShownAndUndoes) {
    file(QStringLiteral("a.mp4"), "video a");
    file(QStringLiteral("a.jpg"), "cover a");
    file(QStringLiteral("b.mp4"), "video b");
    file(QStringLiteral("c.mp4"), "video c");
    answer({{"b", dataAnswer("新a")}, {"c", dataAnswer("新a")}});
    preview();
    ASSERT_EQ(shownRows().value(2).value(3), QStringLiteral("与第1行重名"));
    const size_t asked = relay.requestCount();

    // The user corrects the later row's name; the clash is gone when the list is applied.
    form.setCell(kList, 2, 2, QStringLiteral("改过的c"));
    form.setCell(kList, 1, 2, QStringLiteral("坏/名"));  // b now has a name no file can carry
    EXPECT_FALSE(applyPreview());

    EXPECT_EQ(relay.requestCount(), asked);
    EXPECT_EQ(tree(), sorted(QStringList{QStringLiteral("b.mp4"), QStringLiteral("新a.jpg"), QStringLiteral("新a.mp4"),
                                         QStringLiteral("改过的c.mp4"), kRecord}));
    EXPECT_EQ(shownRows().value(0).value(3), QStringLiteral("已改名"));
    EXPECT_EQ(shownRows().value(1).value(3), QStringLiteral("名称无效"));
    EXPECT_EQ(shownRows().value(2).value(3), QStringLiteral("已改名"));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("2跳过【b】：名称无效")));
    EXPECT_EQ(log.lines.mid(log.lines.size() - 2), (QStringList{QStringLiteral("改名结束，请检查是否改名成功"),
                                                                QStringLiteral("共3个：成功2个，未改名1个，失败0个")}));
    EXPECT_EQ(record(material),
              (QList<QPair<QString, QString>>{{at("a.mp4"), at("新a.mp4")}, {at("c.mp4"), at("改过的c.mp4")}}));

    // Applying again renames nothing more and keeps the record of the renames made.
    log.lines.clear();
    EXPECT_FALSE(applyPreview());
    EXPECT_EQ(log.lines,
              (QStringList{QStringLiteral("1跳过【新a】：已改名"), QStringLiteral("2跳过【b】：名称无效"),
                           QStringLiteral("3跳过【改过的c】：已改名"), QStringLiteral("改名结束，请检查是否改名成功"),
                           QStringLiteral("共3个：成功0个，未改名3个，失败0个")}));
    EXPECT_EQ(record(material).size(), 2);

    undo();
    EXPECT_EQ(tree(), sorted(QStringList{QStringLiteral("a.jpg"), QStringLiteral("a.mp4"), QStringLiteral("b.mp4"),
                                         QStringLiteral("c.mp4"), kRecord}));
}

TEST_F(Rename, ApplyWithoutAPreviewOrForAnotherFolderRefuses) {
    file(QStringLiteral("a.mp4"));
    EXPECT_TRUE(applyPreview());
    EXPECT_TRUE(log.lines.last().contains(QStringLiteral("请先点击【预览改名】")));
    preview(titleRename::quickSetup());
    const QString other = tmp.path() + QStringLiteral("/其他");
    // The other folder is created so that the refusal comes from its not being the previewed one,
    // and not from its being absent.
    QDir().mkpath(other);
    form.setText(kFolder, other);
    EXPECT_TRUE(applyPreview(titleRename::quickSetup()));
    EXPECT_TRUE(log.lines.last().contains(QStringLiteral("请重新预览")));
    EXPECT_EQ(tree(), QStringList{QStringLiteral("a.mp4")});
}

// Every apply and every run in a folder adds to its record, so one undo takes the folder back to before
// the first of them.
TEST_F(Rename, ApplyingTwiceAndRenamingAgainAreUndoneInOneStep) {
    file(QStringLiteral("x.mp4"), "video x");
    file(QStringLiteral("x.jpg"), "cover x");
    file(QStringLiteral("y.mp4"), "video y");
    answer({});
    preview();
    // Makes the first apply leave y alone. After the correction the second apply renames y and
    // passes over x, which is done, so the record grows by one entry per apply.
    form.setCell(kList, 1, 2, QStringLiteral("坏/名"));
    EXPECT_FALSE(applyPreview());
    form.setCell(kList, 1, 2, QStringLiteral("好名"));
    EXPECT_FALSE(applyPreview());
    EXPECT_EQ(tree(), sorted(QStringList{QStringLiteral("新x.jpg"), QStringLiteral("新x.mp4"),
                                         QStringLiteral("好名.mp4"), kRecord}));
    EXPECT_EQ(record(material), (QList<QPair<QString, QString>>{{at("x.mp4"), at("新x.mp4")},
                                                                {at("y.mp4"), at("好名.mp4")}}));

    run();  // renames both once more
    // Sorted because the order in which the folder lists 新x and 好名 does not matter here. What
    // counts is that each pair now leads from the very first name to the latest one: x to 新x to
    // 新新x is kept as x to 新新x, so a single undo covers both steps.
    auto members = record(material);
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (QList<QPair<QString, QString>>{{at("x.mp4"), at("新新x.mp4")},
                                                       {at("y.mp4"), at("新好名.mp4")}}));

    undo();
    EXPECT_EQ(tree(), sorted(QStringList{QStringLiteral("x.jpg"), QStringLiteral("x.mp4"), QStringLiteral("y.mp4"),
                                         kRecord}));
    EXPECT_EQ(fx::readFile(at(QStringLiteral("x.mp4"))), "video x");
    EXPECT_EQ(fx::readFile(at(QStringLiteral("x.jpg"))), "cover x");
    EXPECT_EQ(fx::readFile(at(QStringLiteral("y.mp4"))), "video y");
}

// How a rename joins what the record already holds; the file stays readable as old path -> new path.
TEST(RenameRecordMerge, EachFileKeepsItsFirstName) {
    QTemporaryDir dir;
    // The explicit QString matters where Qt's string builder is switched on: + then yields an
    // expression that refers to its operands, and returning that from the lambda would leave it
    // pointing at temporaries.
    const auto p = [&](const char* n) { return QString(dir.path() + QLatin1Char('/') + QString::fromUtf8(n)); };
    using Pairs = QList<QPair<const char*, const char*>>;
    struct Case {
        const char* what;
        QStringList onDisk;
        Pairs adds, entries;
    };
    // A new rename is matched against the new paths already recorded. For a to b, c to d, b to e,
    // the last continues the first: a to b goes away and a to e is added at the end, behind c to
    // d. The last two cases differ by whether b exists on disk. Without it a's file is taken to be
    // back and the entry is replaced; with it the entry is still needed, so a to c is not
    // recorded.
    const Case cases[] = {
        {"a later rename of the same file chains back to its first name", {}, {{"a", "b"}, {"b", "c"}}, {{"a", "c"}}},
        {"other files add their own entries", {}, {{"a", "b"}, {"c", "d"}}, {{"a", "b"}, {"c", "d"}}},
        {"the entry of a file's latest rename comes last", {}, {{"a", "b"}, {"c", "d"}, {"b", "e"}},
         {{"c", "d"}, {"a", "e"}}},
        {"a file renamed into a name another one left", {}, {{"a", "b"}, {"d", "a"}, {"b", "c"}},
         {{"d", "a"}, {"a", "c"}}},
        {"the first name came back (undone) and is renamed anew", {}, {{"a", "b"}, {"a", "c"}}, {{"a", "c"}}},
        {"a new file under a first name whose file is still away", {"b"}, {{"a", "b"}, {"a", "c"}}, {{"a", "b"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases share one folder, so it is emptied first. A file b or a saved record left by an
        // earlier case would change how the next one merges.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        for (const QString& f : c.onDisk) fx::writeFile(dir.path() + QLatin1Char('/') + f);
        RenameRecord record(RenameRecord::pathIn(dir.path()));
        for (const auto& [from, to] : c.adds) record.add(p(from), p(to));
        QList<RenameRecord::Entry> expected;
        for (const auto& [from, to] : c.entries) expected.append({p(from), p(to)});
        EXPECT_EQ(record.entries(), expected);

        ASSERT_TRUE(record.save());
        // Reads the file with a plain JSON parser, independent of the class, and compares it in
        // order. The steps after it load the same file through the class and expect the same
        // entries, so saving and loading agree.
        const auto saved = nlohmann::ordered_json::parse(fx::readFile(record.path()).toStdString());
        nlohmann::ordered_json plain = nlohmann::ordered_json::object();
        for (const auto& [from, to] : c.entries) plain[p(from).toStdString()] = p(to).toStdString();
        EXPECT_EQ(saved, plain);
        RenameRecord again(record.path());
        EXPECT_TRUE(again.load());
        EXPECT_EQ(again.entries(), expected);
    }
}

// The record is written member by member, byte for byte as a JsonTable of the same members, and read
// back as a JsonTable reads it.
TEST(RenameRecordFile, IsWrittenAsAJsonTableWritesIt) {
    QTemporaryDir dir;
    const QList<QList<RenameRecord::Entry>> records = {
        {},
        {{"/m/a.mp4", "/m/b.mp4"}},
        {{"//m/a.mp4", "/m/\"引号\".mp4"}, {"/m/反斜杠\\.mp4", "/m/tab\t换行\n.mp4"},
         {"/m/\u0001控制\u001F\u007F.mp4", "/m/\uFFFD\U0001F600.mp4"}, {"/m/x", ""},
         {QStringLiteral("/m/孤") + QChar(0xD800) + QStringLiteral(".mp4"), QString(QChar(0)) + "/m/y"}},
    };
    for (const auto& entries : records) {
        RenameRecord record(RenameRecord::pathIn(dir.path()));
        textkit::JsonTable table;
        for (const RenameRecord::Entry& e : entries) {
            record.add(e.oldPath, e.newPath);
            table.setText(e.oldPath.startsWith(QLatin1String("//")) ? "//" + e.oldPath : e.oldPath, e.newPath);
        }
        ASSERT_EQ(record.entries(), entries);
        ASSERT_TRUE(record.save());
        const QString reference = dir.path() + QStringLiteral("/reference.json");
        ASSERT_TRUE(table.saveFile(reference));
        EXPECT_EQ(fx::readFile(record.path()), fx::readFile(reference)) << entries.size() << " entries";
        // Read back as a JsonTable reads it (a lone surrogate was written as U+FFFD by both).
        textkit::JsonTable read;
        ASSERT_TRUE(read.loadFile(reference));
        QList<RenameRecord::Entry> expected;
        for (const QString& key : read.keys())
            expected.append({key, read.getText(key.startsWith(QLatin1String("//")) ? "//" + key : key)});
        RenameRecord again(record.path());
        ASSERT_TRUE(again.load());
        EXPECT_EQ(again.entries(), expected);
    }
}

// A run keeps the renames the other window adds to the folder's record while it runs, and the other
// window's record keeps the run's: each reads the file again when the other has written it.
TEST_F(Rename, RenamesTheOtherWindowRecordsMeanwhileStayInTheRecord) {
    for (const char* n : {"a", "b", "c"}) file(QString::fromUtf8(n) + QStringLiteral(".mp4"));
    file(QStringLiteral("x.mp4"));
    answer({});
    log.onLine = [this](const QString& line) {
        if (!line.startsWith(QStringLiteral("2改名前"))) return;
        // The other window renames x between the run's first and second renames.
        RenameRecord other(RenameRecord::pathIn(material));
        ASSERT_TRUE(other.load());
        other.add(at(QStringLiteral("x.mp4")), at(QStringLiteral("别处x.mp4")));
        ASSERT_TRUE(other.save());
        ASSERT_TRUE(QFile::rename(at(QStringLiteral("x.mp4")), at(QStringLiteral("别处x.mp4"))));
    };
    run();
    log.onLine = nullptr;
    EXPECT_EQ(record(material),
              (QList<QPair<QString, QString>>{{at("a.mp4"), at("新a.mp4")},
                                              {at("x.mp4"), at("别处x.mp4")},
                                              {at("b.mp4"), at("新b.mp4")},
                                              {at("c.mp4"), at("新c.mp4")}}));
    undo();
    EXPECT_EQ(tree(), sorted(QStringList{QStringLiteral("a.mp4"), QStringLiteral("b.mp4"), QStringLiteral("c.mp4"),
                                         QStringLiteral("x.mp4"), kRecord}));
}

TEST_F(Rename, UndoWaitsForAFirstNameToBeFreedAndASecondUndoFindsEverythingBack) {
    // Run 1 renamed a to b; run 2 renamed d to a and then b to c. The record: d -> a, a -> c.
    file(QStringLiteral("a.mp4"), "video d");
    file(QStringLiteral("c.mp4"), "video a");
    nlohmann::ordered_json chained;
    chained[at("d.mp4").toStdString()] = at("a.mp4").toStdString();
    chained[at("a.mp4").toStdString()] = at("c.mp4").toStdString();
    fx::writeFile(at(kRecord), QByteArray::fromStdString(chained.dump()));
    undo();
    EXPECT_EQ(fx::readFile(at(QStringLiteral("a.mp4"))), "video a");
    EXPECT_EQ(fx::readFile(at(QStringLiteral("d.mp4"))), "video d");
    const QString a = QStringLiteral("恢复文件名：") + QDir::toNativeSeparators(at(QStringLiteral("a.mp4")));
    const QString d = QStringLiteral("恢复文件名：") + QDir::toNativeSeparators(at(QStringLiteral("d.mp4")));
    const QString done = QStringLiteral("撤销改名完成：恢复2个，失败0个");
    EXPECT_EQ(log.lines, (QStringList{"2" + d, "1" + a, QStringLiteral("完成"), done}));

    // a.mp4 holds another file again: the record says d.mp4 is home, so undo neither waits for nor moves it.
    log.lines.clear();
    undo();
    EXPECT_EQ(log.lines, (QStringList{"1" + a, "2" + d, QStringLiteral("完成"), done}));
    EXPECT_EQ(tree(), sorted(QStringList{QStringLiteral("a.mp4"), QStringLiteral("d.mp4"), kRecord}));
    EXPECT_EQ(fx::readFile(at(QStringLiteral("a.mp4"))), "video a");
}

// The statuses follow every edit of a name, and after an apply say what happened to each row.
TEST_F(Rename, EditedNamesAreCheckedAgainAndAppliedRowsSayWhatHappened) {
    file(QStringLiteral("a.mp4"), "video a");
    file(QStringLiteral("b.mp4"), "video b");
    file(QStringLiteral("c.mp4"), "video c");
    answer({{"a", dataAnswer("同名")}, {"b", dataAnswer("同名")}});
    watchRenamePlan(form);  // as the windows do
    preview();
    ASSERT_EQ(statuses(), (QStringList{"可改名", "与第1行重名", "可改名"}));

    struct Edit {
        int row;
        QString name;
        QStringList statuses;
    };
    const Edit edits[] = {
        {0, "改过的a", {"可改名", "可改名", "可改名"}},  // row 2 no longer clashes with row 1
        {2, "bad/name", {"可改名", "可改名", "名称无效"}},
        {2, "改过的a", {"可改名", "可改名", "与第1行重名"}},
        {2, ".隐藏", {"可改名", "可改名", "名称不能以点开头"}},
        {2, "CON", {"可改名", "可改名", "名称是Windows的设备名（如CON、NUL、COM1）"}},
        {2, "b", {"可改名", "可改名", "同名文件已存在"}},
        {2, "c", {"可改名", "可改名", "可改名"}},  // its own name
        {2, "新c", {"可改名", "可改名", "可改名"}},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name.toStdString());
        form.setCell(kList, e.row, 2, e.name);
        EXPECT_TRUE(fx::eventually([&] { return statuses() == e.statuses; })) << statuses().join(' ').toStdString();
    }

    // Another file takes row 2's new name just before it is renamed: row 2 fails, row 3 goes on.
    log.onLine = [this](const QString& line) {
        if (line.startsWith(QStringLiteral("2改名前"))) file(QStringLiteral("同名.mp4"), "someone else's");
    };
    EXPECT_FALSE(applyPreview());
    log.onLine = nullptr;
    EXPECT_EQ(statuses(), (QStringList{"已改名", "改名失败", "已改名"}));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("2改名失败：") + QDir::toNativeSeparators(at("同名.mp4")) +
                                   QStringLiteral("（同名文件已存在）")))
        << log.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(log.lines.last(), QStringLiteral("共3个：成功2个，未改名0个，失败1个"));
    EXPECT_EQ(renamePlanLines(form), (QStringList{"a.mp4\t改过的a.mp4\t已改名", "b.mp4\t同名.mp4\t改名失败",
                                                  "c.mp4\t新c.mp4\t已改名"}));
    EXPECT_TRUE(fx::eventually([&] { return statuses() == QStringList{"已改名", "改名失败", "已改名"}; }));

    // A done row given a new name can be renamed once more; undo still finds every first name.
    form.setCell(kList, 1, 2, QStringLiteral("新b"));
    form.setCell(kList, 2, 2, QStringLiteral("再改c"));
    EXPECT_TRUE(fx::eventually([&] { return statuses() == QStringList{"已改名", "可改名", "可改名"}; }));
    EXPECT_FALSE(applyPreview());
    EXPECT_EQ(tree(), sorted(QStringList{QStringLiteral("同名.mp4"), QStringLiteral("改过的a.mp4"),
                                         QStringLiteral("新b.mp4"), QStringLiteral("再改c.mp4"), kRecord}));
    undo();
    EXPECT_EQ(tree(), sorted(QStringList{QStringLiteral("a.mp4"), QStringLiteral("b.mp4"), QStringLiteral("c.mp4"),
                                         QStringLiteral("同名.mp4"), kRecord}));
    EXPECT_EQ(fx::readFile(at(QStringLiteral("c.mp4"))), "video c");
}

// Each edit judges only the rows it can affect: after any series of edits (names that free a name for a
// later row, take one, collide with a file on disk, cannot be used, or give a done row a new name), every
// status is the one a check of the whole plan gives.
TEST_F(Rename, EditsJudgeOnlyTheRowsTheyAffectYetLeaveEveryStatusAsAWholeCheck) {
    for (int i = 0; i < 10; ++i) file(QStringLiteral("f%1.mp4").arg(i));
    file(QStringLiteral("占用.mp4"));  // the last row, keeping its name: a file the other rows cannot have
    QHash<std::string, std::string> answers{{"占用", dataAnswer("占用")}};
    for (int i = 0; i < 10; ++i) answers.insert("f" + std::to_string(i), dataAnswer(i < 5 ? "甲" : "乙"));
    answer(answers);
    watchRenamePlan(form);
    preview();
    ASSERT_EQ(statuses().count(QStringLiteral("可改名")), 3);
    const auto wholeCheck = [&] {
        std::optional<RenamePlan> plan = RenamePlan::fromForm(form);
        if (!plan) return QStringList{QStringLiteral("no plan")};
        plan->check();
        QStringList out;
        for (const RenamePlanRow& r : plan->rows) out << r.status;
        return out;
    };
    const QString names[] = {"甲", "乙", "丙", "占用", "f3", "f7", "bad/name", "", ".点", "甲"};
    QRandomGenerator rng(3401);
    const auto edit = [&](int times) {
        for (int n = 0; n < times; ++n) {
            const int row = int(rng.bounded(10));
            // Now and then a row gets its own name back.
            const QString name = rng.bounded(8) == 0 ? QStringLiteral("f%1").arg(row) : names[rng.bounded(10)];
            form.setCell(kList, row, 2, name);
            ASSERT_TRUE(fx::eventually([&] { return statuses() == wholeCheck(); }))
                << "edit " << n << ": row " << row + 1 << " -> " << name.toStdString() << "\nshown: "
                << statuses().join(' ').toStdString() << "\nwhole: " << wholeCheck().join(' ').toStdString();
        }
    };
    edit(60);
    // Renamed rows leave and take names on disk; their new names are judged the same way afterwards.
    EXPECT_FALSE(applyPreview());
    EXPECT_GT(statuses().count(QStringLiteral("已改名")), 0) << statuses().join(' ').toStdString();
    EXPECT_TRUE(fx::eventually([&] { return statuses() == wholeCheck(); }))
        << statuses().join(' ').toStdString() << "\n" << wholeCheck().join(' ').toStdString();
    edit(40);
    EXPECT_FALSE(applyPreview());
    undo();
    QStringList back{QStringLiteral("占用.mp4"), kRecord};
    for (int i = 0; i < 10; ++i) back << QStringLiteral("f%1.mp4").arg(i);
    EXPECT_EQ(form.rowCount(kList), 11);
    EXPECT_EQ(tree(), sorted(back));
}

// The apply judges every row again just before it renames it: a name a rename above it freed can be taken,
// a file that appeared since the preview is never overwritten, and a row whose name a later rename freed
// says so and goes with the next apply.
TEST_F(Rename, AnApplyJudgesEachRowAgainAgainstTheDiskAndTheRenamesAboveIt) {
    for (const char* n : {"a", "b", "c", "甲1", "甲2"}) file(QString::fromUtf8(n) + QStringLiteral(".mp4"), n);
    answer({{"a", dataAnswer("新a")},
            {"b", dataAnswer("a")},     // a.mp4 is row 1's file until row 1 is renamed
            {"c", dataAnswer("新c")},   // someone makes 新c.mp4 before the apply
            {"甲1", dataAnswer("甲2")},  // row 5's file, freed only after row 4's turn
            {"甲2", dataAnswer("甲3")}});
    preview();
    ASSERT_EQ(statuses(), (QStringList{"可改名", "同名文件已存在", "可改名", "同名文件已存在", "可改名"}));
    file(QStringLiteral("新c.mp4"), "someone else's");

    log.lines.clear();
    EXPECT_FALSE(applyPreview());
    EXPECT_EQ(statuses(), (QStringList{"已改名", "已改名", "同名文件已存在", "可改名", "已改名"}));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("3跳过【c】：同名文件已存在")));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("4跳过【甲1】：同名文件已存在")));
    EXPECT_EQ(log.lines.last(), QStringLiteral("共5个：成功3个，未改名2个，失败0个"));
    EXPECT_EQ(fx::readFile(at(QStringLiteral("新c.mp4"))), "someone else's");
    EXPECT_EQ(fx::readFile(at(QStringLiteral("a.mp4"))), "b");

    log.lines.clear();
    EXPECT_FALSE(applyPreview());
    EXPECT_EQ(log.lines.last(), QStringLiteral("共5个：成功1个，未改名4个，失败0个"));
    EXPECT_EQ(tree(), sorted(QStringList{QStringLiteral("a.mp4"), QStringLiteral("c.mp4"), QStringLiteral("新a.mp4"),
                                         QStringLiteral("新c.mp4"), QStringLiteral("甲2.mp4"),
                                         QStringLiteral("甲3.mp4"), kRecord}));
    EXPECT_EQ(fx::readFile(at(QStringLiteral("甲2.mp4"))), "甲1");
    undo();
    EXPECT_EQ(tree(), sorted(QStringList{QStringLiteral("a.mp4"), QStringLiteral("b.mp4"), QStringLiteral("c.mp4"),
                                         QStringLiteral("新c.mp4"), QStringLiteral("甲1.mp4"),
                                         QStringLiteral("甲2.mp4"), kRecord}));
    for (const char* n : {"a", "b", "c", "甲1", "甲2"})
        EXPECT_EQ(fx::readFile(at(QString::fromUtf8(n) + QStringLiteral(".mp4"))), n);
}

// A run's requests share kept connections: one at a time go over one connection, n at once over at most n.
TEST_F(Rename, ARunsRequestsReuseTheirConnections) {
    for (int n = 1; n <= 12; ++n) file(QString::number(n) + QStringLiteral(".mp4"));
    relay.setKeepAlive(true);
    answer({});
    struct Case {
        const char* job;
        int parallel;
    };
    for (const Case& c : {Case{"preview", 1}, Case{"rename", 1}, Case{"preview", 3}, Case{"rename", 3}}) {
        SCOPED_TRACE(std::string(c.job) + " ai_parallel=" + std::to_string(c.parallel));
        app.services.setValue(settings::kAiParallel, QString::number(c.parallel));
        const size_t before = relay.connectionCount(), asked = relay.requestCount();
        log.lines.clear();
        if (std::string(c.job) == "preview")
            preview();
        else
            run();
        EXPECT_EQ(relay.requestCount() - asked, 12u);
        EXPECT_GE(relay.connectionCount() - before, 1u);
        EXPECT_LE(relay.connectionCount() - before, size_t(c.parallel));
        EXPECT_TRUE(log.lines.last().startsWith(QStringLiteral("共12个：")));
    }
}

// zelvor-cli gives the plan as the lines the preview printed (改写后 edited), and the apply checks each
// row as the window does.
TEST_F(Rename, APlanGivenAsLinesIsCheckedAndAppliedAsTheWindowWould) {
    file(QStringLiteral("a.mp4"), "video a");
    file(QStringLiteral("sub/b.mp4"), "video b");
    file(QStringLiteral("c.MP4"), "video c");
    file(QStringLiteral("e.mp4"), "video e");
    form.setText(kList, QStringLiteral("a.mp4\t新a.mp4\t可改名\r\n"
                                       "sub/b.mp4\t新b\n"  // the extension left out
                                       "\n"
                                       "c.MP4\t新c.mp4\t\n"
                                       "d.mp4\t新d.mp4\t可改名\n"  // not there (any more)
                                       "e.mp4\t新a.mp4\t可改名\n"));
    EXPECT_FALSE(applyPreview(titleRename::quickSetup()));
    EXPECT_EQ(tree(), sorted(QStringList{QStringLiteral("新a.mp4"), QStringLiteral("sub/新b.mp4"),
                                         QStringLiteral("新c.MP4"), QStringLiteral("e.mp4"), kRecord}));
    EXPECT_EQ(renamePlanLines(form),
              (QStringList{"a.mp4\t新a.mp4\t已改名", "sub" + QString(QDir::separator()) + "b.mp4\t新b.mp4\t已改名",
                           "c.MP4\t新c.MP4\t已改名", "d.mp4\t新d.mp4\t原文件已不在", "e.mp4\t新a.mp4\t同名文件已存在"}));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("4跳过【d】：原文件已不在")));
    undo();
    EXPECT_EQ(tree(), sorted(QStringList{QStringLiteral("a.mp4"), QStringLiteral("sub/b.mp4"), QStringLiteral("c.MP4"),
                                         QStringLiteral("e.mp4"), kRecord}));

    // A line naming a file outside the folder refuses the whole plan.
    for (const QString& line : {QStringLiteral("../outside.mp4\t新.mp4"), QStringLiteral("\t新.mp4")}) {
        Form fresh{mainWindowControls()};
        fresh.setText(kFolder, material);
        fresh.setText(kList, QStringLiteral("a.mp4\t新a.mp4\n") + line);
        log.lines.clear();
        JobContext ctx{fresh, log, stop, app, titleRename::kApplyButton};
        applyPreviewJob(ctx, titleRename::mainSetup());
        EXPECT_TRUE(ctx.refused);
        EXPECT_EQ(log.lines, QStringList{QStringLiteral("改名列表中的文件不在素材目录中：") + line.section('\t', 0, 0)});
    }
    EXPECT_TRUE(fx::exists(at(QStringLiteral("a.mp4"))));
}

// A busy service is asked again with one line per retry; a service that counts tokens gets one usage
// line at the end of the run and of the preview (retries among the requests), the relay none.
TEST_F(Rename, BusyAnswersAreRetriedAndTheRunEndsWithItsUsage) {
    file(QStringLiteral("a.mp4"));
    file(QStringLiteral("b.mp4"));
    form.setText(titleRename::kFormatBox, QStringLiteral("mp4"));
    std::atomic<int> busy{1};  // the next answers to refuse with 429
    relay.setHandler([&busy](const fx::HttpRequest& r) {
        const auto body = nlohmann::json::parse(r.body, nullptr, false);
        const std::string title = titleOf(body.value("/messages/0/content"_json_pointer, std::string()));
        if (busy.fetch_sub(1) > 0) return fx::HttpResponse{429, {{"Retry-After", "0"}}, "{}"};
        nlohmann::json answer{{"choices", {{{"message", {{"content", "新" + title}}}}}},
                              {"usage", {{"prompt_tokens", 100}, {"completion_tokens", 7}}}};
        return fx::HttpResponse{200, {{"Content-Type", "application/json"}}, answer.dump()};
    });
    app.services.setValue(settings::kTextProvider, QStringLiteral("openai"));
    app.services.setValue(settings::kTextUrl, QString::fromStdString(relay.url()) + QStringLiteral("/v1"));

    run();
    EXPECT_EQ(tree(), sorted(QStringList{QStringLiteral("新a.mp4"), QStringLiteral("新b.mp4"), kRecord}));
    EXPECT_EQ(log.lines, (QStringList{QStringLiteral("开始执行第1任务"),
                                      QStringLiteral("服务繁忙（HTTP 429），0秒后重试（第1次）"),
                                      QStringLiteral("1改名前【a】改名后【新a】"), QStringLiteral("开始执行第2任务"),
                                      QStringLiteral("2改名前【b】改名后【新b】"),
                                      QStringLiteral("本次用量：提示200个token，回答14个token，共3次请求"),
                                      QStringLiteral("改名结束，请检查是否改名成功"),
                                      QStringLiteral("共2个：成功2个，未改名0个，失败0个")}));

    // ai_retries 0: the busy answer is that file's failure.
    log.lines.clear();
    busy = 1;
    const fx::EnvVar noRetries("ZELVOR_AI_RETRIES", QStringLiteral("0"));
    preview();
    EXPECT_EQ(log.lines.value(1), QStringLiteral("1改名前【新a】改名后【】"));
    EXPECT_TRUE(log.lines.value(2).startsWith(QStringLiteral("1改写失败：文本服务返回错误（HTTP 429）")))
        << log.lines.value(2).toStdString();
    EXPECT_EQ(log.lines.mid(log.lines.size() - 3),
              (QStringList{QStringLiteral("本次用量：提示100个token，回答7个token，共2次请求"),
                           QStringLiteral("预览完成，可以修改【改写后】一栏，再点击【按预览改名】"),
                           QStringLiteral("共2个：可改名1个，不能改名0个，改写失败1个")}));

    // The relay says nothing about tokens.
    log.lines.clear();
    app.services.setValue(settings::kTextProvider, QStringLiteral("relay"));
    answer({});
    preview();
    EXPECT_EQ(log.lines.filter(QStringLiteral("本次用量")), QStringList());
}

// Four requests at once: the first answers arrive last, yet the log, the list, the renames and the
// record follow the list, for the rename and for the preview.
TEST_F(Rename, ParallelAnswersArrivingOutOfOrderKeepTheListOrder) {
    for (int n = 1; n <= 6; ++n) file(QString::number(n) + QStringLiteral(".mp4"));
    form.setText(titleRename::kFormatBox, QStringLiteral("mp4"));
    app.services.setValue(settings::kAiParallel, QStringLiteral("4"));
    std::atomic<int> arrived{0};
    std::atomic<bool> overtaken{true};
    relay.setHandler([&](const fx::HttpRequest& r) {
        const std::string title = titleOf(r.query("u_t"));
        ++arrived;
        // The first two answers wait until every other request has come in (and most are answered).
        if (title.back() == '1' || title.back() == '2')
            if (!fx::eventually([&] { return arrived.load() >= 6; }, 10000)) overtaken = false;
        return fx::HttpResponse{200, {}, dataAnswer("新" + title)};
    });

    run();
    EXPECT_TRUE(overtaken);
    QStringList expected;
    for (int n = 1; n <= 6; ++n) {
        const QString i = QString::number(n);
        expected << QStringLiteral("开始执行第") + i + QStringLiteral("任务")
                 << i + QStringLiteral("改名前【") + i + QStringLiteral("】改名后【新") + i + QStringLiteral("】");
        EXPECT_EQ(form.rows(kList).value(n - 1).value(2), QStringLiteral("新") + i);
    }
    EXPECT_EQ(log.lines, (expected + QStringList{QStringLiteral("改名结束，请检查是否改名成功"),
                                                 QStringLiteral("共6个：成功6个，未改名0个，失败0个")}));
    QList<QPair<QString, QString>> renames;
    for (int n = 1; n <= 6; ++n)
        renames.append({at(QString::number(n) + QStringLiteral(".mp4")),
                        at(QStringLiteral("新") + QString::number(n) + QStringLiteral(".mp4"))});
    EXPECT_EQ(record(material), renames);  // in list order

    log.lines.clear();
    arrived = 0;
    preview();
    EXPECT_TRUE(overtaken);
    const QList<QStringList> rows = shownRows();
    ASSERT_EQ(rows.size(), 6);
    for (int n = 1; n <= 6; ++n) {
        const QString i = QString::number(n);
        EXPECT_EQ(rows[n - 1].value(2), QStringLiteral("新新") + i);
        EXPECT_EQ(log.lines.value(2 * (n - 1) + 1),
                  i + QStringLiteral("改名前【新") + i + QStringLiteral("】改名后【新新") + i + QStringLiteral("】"));
    }
}

// A stop while four requests wait for their answers ends them all: no further request, no rename.
TEST_F(Rename, AStopWithRequestsInFlightEndsThemAllAndRenamesNothing) {
    QStringList files;
    for (int n = 1; n <= 8; ++n) files << QString::number(n) + QStringLiteral(".mp4");
    for (const QString& f : files) file(f);
    form.setText(titleRename::kFormatBox, QStringLiteral("mp4"));
    app.services.setValue(settings::kAiParallel, QStringLiteral("4"));
    for (const bool preview : {false, true}) {
        SCOPED_TRACE(preview ? "preview" : "rename");
        StopToken stopped;
        relay.setHandler([&stopped](const fx::HttpRequest& r) {
            fx::eventually([&stopped] { return stopped.stopRequested(); }, 10000);
            return fx::HttpResponse{200, {}, dataAnswer("新" + titleOf(r.query("u_t")))};
        });
        relay.clear();
        log.lines.clear();
        auto job = std::async(std::launch::async, [&] {
            JobContext ctx{form, log, stopped, app, preview ? titleRename::kPreviewButton : titleRename::kRenameButton};
            if (preview)
                renamePreviewJob(ctx, titleRename::mainSetup());
            else
                titleRewriteJob(ctx, titleRename::mainSetup());
        });
        ASSERT_TRUE(fx::eventually([&] { return relay.requestCount() >= 4; }, 10000));
        stopped.requestStop();
        ASSERT_EQ(job.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(relay.requestCount(), 4u);
        EXPECT_EQ(log.lines, (QStringList{QStringLiteral("开始执行第1任务"),
                                          preview ? QStringLiteral("改名预览已停止：可改名0个，改写失败0个，未处理8个")
                                                  : QStringLiteral("改名已停止：成功0个，失败0个，未处理8个")}));
        QStringList left = tree();
        left.removeAll(kRecord);
        EXPECT_EQ(left, sorted(files));
    }
}

// Names an answer gives that no file should carry, or that two files would both get: the file keeps its
// name, a line says why, and the run's last line counts what happened. The rename of both windows, the
// preview and the apply judge them alike.
TEST_F(Rename, EveryFileNotRenamedSaysWhyAndTheRunCountsThem) {
    std::string longName;  // 86 three-byte characters: 262 bytes with ".mp4"
    for (int i = 0; i < 86; ++i) longName += "长";
    const std::string gbk = "\xD0\xC2\xB1\xEA\xCC\xE2";  // "新标题" as a relay answering in GBK sends it
    struct Case {
        std::string title;
        std::string body;  // the relay's whole answer
        QString line;      // after the task number; empty: renamed
        QString status;    // of the preview's row
    };
    const QString reserved = QStringLiteral("名称是Windows的设备名（如CON、NUL、COM1）");
    const QString empty = QStringLiteral("回答为空（或只有没有结束的<think>思考过程）");
    const Case cases[] = {
        {"t01", dataAnswer(longName), "未改名：名称超过255字节", "名称超过255字节"},
        {"t02", dataAnswer("甲/乙"), "", "可改名"},
        {"t03", dataAnswer("甲\\乙"), "未改名：与第2行重名", "与第2行重名"},
        {"t04", dataAnswer("."), "改写失败：回答只有点和空白，不能用作文件名：.", "名称为空"},
        {"t05", dataAnswer(".."), "改写失败：回答只有点和空白，不能用作文件名：..", "名称为空"},
        {"t06", dataAnswer("  "), "改写失败：" + empty, "名称为空"},
        {"t07", dataAnswer("<think>先想一想，标题应该"), "改写失败：" + empty, "名称为空"},
        {"t08", "{\"data\":\"" + gbk + "\"}", "未改名：名称含有乱码（不是有效的UTF-8文字）",
         "名称含有乱码（不是有效的UTF-8文字）"},
        {"t09", dataAnswer("新\xEF\xBF\xBD标题"), "未改名：名称含有乱码（不是有效的UTF-8文字）",
         "名称含有乱码（不是有效的UTF-8文字）"},
        {"t10", dataAnswer("con"), "未改名：" + reserved, reserved},
        {"t11", dataAnswer("Lpt9.final"), "未改名：" + reserved, reserved},
        {"t12", dataAnswer("aux .备份"), "未改名：" + reserved, reserved},  // blanks before the extension
        {"t13", dataAnswer("COM10"), "", "可改名"},                         // no device
        {"t14", dataAnswer("发票\u202Egpj.exe"), "未改名：名称含有改变文字方向的控制字符",
         "名称含有改变文字方向的控制字符"},
        {"t15", dataAnswer("隔离\u2068x\u2069"), "未改名：名称含有改变文字方向的控制字符",
         "名称含有改变文字方向的控制字符"},
        {"t16", dataAnswer("好标题"), "", "可改名"},
    };
    QHash<std::string, std::string> answers;
    for (const Case& c : cases) answers.insert(c.title, c.body);
    answer(answers);
    const auto makeFiles = [&] {
        QDir(material).removeRecursively();
        for (const Case& c : cases) file(QString::fromStdString(c.title) + QStringLiteral(".mp4"), c.title.c_str());
    };
    const auto expectedLines = [&] {
        QStringList out;
        for (int i = 1; i <= int(std::size(cases)); ++i)
            if (!cases[i - 1].line.isEmpty()) out << QString::number(i) + cases[i - 1].line;
        return out;
    };
    const auto whyLines = [&] {
        return log.lines.filter(QRegularExpression(QStringLiteral("^\\d+(未改名|改写失败)：")));
    };
    const QStringList renamed{QStringLiteral("COM10.mp4"), QStringLiteral("好标题.mp4"), QStringLiteral("甲、乙.mp4")};
    const auto expectedTree = [&] {
        QStringList out{kRecord};
        for (const Case& c : cases)
            if (!c.line.isEmpty()) out << QString::fromStdString(c.title) + QStringLiteral(".mp4");
        return sorted(out + renamed);
    };

    for (const titleRename::Setup* window : {&titleRename::mainSetup(), &titleRename::quickSetup()}) {
        SCOPED_TRACE(window->window.toStdString());
        makeFiles();
        log.lines.clear();
        form.clearRows(kList);
        run(*window);
        EXPECT_EQ(whyLines(), expectedLines());
        EXPECT_EQ(log.lines.mid(log.lines.size() - 2),
                  (QStringList{QStringLiteral("改名结束，请检查是否改名成功"),
                               QStringLiteral("共16个：成功3个，未改名9个，失败4个")}));
        EXPECT_EQ(tree(), expectedTree());
        EXPECT_EQ(record(material).size(), 3);  // the files that moved
        undo();
        QStringList back{kRecord};
        for (const Case& c : cases) back << QString::fromStdString(c.title) + QStringLiteral(".mp4");
        EXPECT_EQ(tree(), sorted(back));
    }

    // The preview shows why in its status column and says it in the log; the apply skips those rows.
    makeFiles();
    log.lines.clear();
    preview();
    QStringList expectedStatus;
    for (const Case& c : cases) expectedStatus << c.status;
    EXPECT_EQ(statuses(), expectedStatus);
    EXPECT_EQ(log.lines.last(), QStringLiteral("共16个：可改名3个，不能改名9个，改写失败4个"));
    for (int i = 1; i <= int(std::size(cases)); ++i) {
        const Case& c = cases[i - 1];
        if (c.line.startsWith(QStringLiteral("未改名："))) {
            EXPECT_TRUE(log.lines.contains(QString::number(i) + QStringLiteral("不能改名：") + c.status)) << c.title;
        }
    }
    log.lines.clear();
    EXPECT_FALSE(applyPreview());
    EXPECT_EQ(tree(), expectedTree());
    EXPECT_EQ(log.lines.filter(QStringLiteral("跳过【")).size(), 13);
    EXPECT_EQ(log.lines.last(), QStringLiteral("共16个：成功3个，未改名13个，失败0个"));
}

// Names an earlier version of the program wrote from a relay's GBK answer (full of U+FFFD), and files
// whose own names hold that character, are in the record as the program wrote them: undo takes them back.
TEST_F(Rename, UndoTakesBackNamesWithReplacementCharactersThatTheProgramWrote) {
    const QString garbled = QStringLiteral("\uFFFD\uFFFD\uFFFD1\uFFFD\uFFFD");
    file(garbled + QStringLiteral(".mp4"), "video 1");
    file(garbled + QStringLiteral(".jpg"), "cover 1");
    nlohmann::ordered_json earlier;
    earlier[at(QStringLiteral("标题1.mp4")).toStdString()] = at(garbled + QStringLiteral(".mp4")).toStdString();
    fx::writeFile(at(kRecord), QByteArray::fromStdString(earlier.dump()));
    file(QStringLiteral("坏\uFFFD名.mp4"), "video 2");  // a name on disk with the character itself
    answer({{"坏\xEF\xBF\xBD名", dataAnswer("好名")}});

    run();
    EXPECT_TRUE(fx::exists(at(QStringLiteral("好名.mp4"))));
    undo();
    EXPECT_EQ(tree(), sorted(QStringList{QStringLiteral("标题1.jpg"), QStringLiteral("标题1.mp4"),
                                         QStringLiteral("坏\uFFFD名.mp4"), kRecord}));
    EXPECT_EQ(fx::readFile(at(QStringLiteral("标题1.mp4"))), "video 1");
    EXPECT_EQ(log.lines.filter(QStringLiteral("恢复失败")), QStringList());
}

namespace {
// Two files that swapped names over two runs (a -> c, b -> x; then c -> b, x -> a), each with a cover.
struct Swap {
    QStringList files{QStringLiteral("a.jpg"), QStringLiteral("a.mp4"), QStringLiteral("b.jpg"),
                      QStringLiteral("b.mp4")};
    QHash<std::string, std::string> first{{"a", dataAnswer("c")}, {"b", dataAnswer("x")}};
    QHash<std::string, std::string> second{{"c", dataAnswer("b")}, {"x", dataAnswer("a")}};
};
}  // namespace

TEST_F(Rename, NamesSwappedOverTwoRunsAreUndoneThroughATemporaryName) {
    const Swap swap;
    for (const QString& f : swap.files) file(f, f.toUtf8());
    answer(swap.first);
    run();
    answer(swap.second);
    run();
    ASSERT_EQ(fx::readFile(at(QStringLiteral("a.mp4"))), "b.mp4");
    ASSERT_EQ(fx::readFile(at(QStringLiteral("b.jpg"))), "a.jpg");

    for (int round = 0; round < 2; ++round) {  // the second undo finds everything home and moves nothing
        SCOPED_TRACE(round);
        log.lines.clear();
        undo();
        EXPECT_EQ(tree(), sorted(swap.files + QStringList{kRecord}));
        for (const QString& f : swap.files) EXPECT_EQ(fx::readFile(at(f)), f.toUtf8()) << f.toStdString();
        EXPECT_EQ(log.lines.filter(QStringLiteral("恢复文件名：")).size(), 2) << log.lines.join('\n').toStdString();
        EXPECT_EQ(log.lines.value(log.lines.size() - 2), QStringLiteral("完成"));
        EXPECT_EQ(log.lines.last(), QStringLiteral("撤销改名完成：恢复2个，失败0个"));
    }
    // Renaming again starts from the names as they are.
    answer({});
    run();
    EXPECT_EQ(fx::readFile(at(QStringLiteral("新a.mp4"))), "a.mp4");
    undo();
    EXPECT_EQ(tree(), sorted(swap.files + QStringList{kRecord}));
}

// Three files round in a ring, and a swap beside a file that only waits for another one.
TEST_F(Rename, RingsOfAnySizeAreUndoneAndOthersStillWait) {
    file(QStringLiteral("p.mp4"), "video r");
    file(QStringLiteral("q.mp4"), "video p");
    file(QStringLiteral("r.mp4"), "video q");
    file(QStringLiteral("s.mp4"), "video s");       // renamed to s.mp4 from t.mp4
    file(QStringLiteral("t.mp4"), "someone else");  // a file of the user's took t.mp4 since
    nlohmann::ordered_json ring;
    ring[at("p.mp4").toStdString()] = at("q.mp4").toStdString();
    ring[at("q.mp4").toStdString()] = at("r.mp4").toStdString();
    ring[at("r.mp4").toStdString()] = at("p.mp4").toStdString();
    ring[at("t.mp4").toStdString()] = at("s.mp4").toStdString();
    fx::writeFile(at(kRecord), QByteArray::fromStdString(ring.dump()));

    undo();
    for (const char* n : {"p", "q", "r"})
        EXPECT_EQ(fx::readFile(at(QString::fromLatin1(n) + QStringLiteral(".mp4"))), QByteArray("video ") + n);
    EXPECT_EQ(fx::readFile(at(QStringLiteral("t.mp4"))), "someone else");
    EXPECT_EQ(fx::readFile(at(QStringLiteral("s.mp4"))), "video s");
    EXPECT_EQ(log.lines.filter(QStringLiteral("恢复文件名：")).size(), 3) << log.lines.join('\n').toStdString();
    EXPECT_EQ(log.lines.filter(QStringLiteral("恢复失败：")),
              QStringList{QStringLiteral("1恢复失败：") + QDir::toNativeSeparators(at(QStringLiteral("t.mp4"))) +
                          QStringLiteral("，原名已被其他文件占用")});
    EXPECT_EQ(tree().filter(QStringLiteral(".zelvor-undo-")), QStringList());
}

// An undo killed between any two of its steps (moves and record saves) round a swap made by two runs, or
// round a ring of three, loses no file, and the next undo brings every name back.
TEST_F(Rename, AKillAtAnyStepOfARingIsFinishedByTheNextUndo) {
    const Swap swap;
    const auto makeSwap = [&] {
        for (const QString& f : swap.files) file(f, f.toUtf8());
        answer(swap.first);
        run();
        answer(swap.second);
        run();
        return swap.files;
    };
    // p's video and cover are at q, q's at r, r's at p.
    const auto makeRing = [&] {
        const QStringList names{"p", "q", "r"};
        nlohmann::ordered_json ring;
        QStringList home;
        for (int k = 0; k < 3; ++k) {
            const QString from = names[k], to = names[(k + 1) % 3];
            for (const QString& ext : {QStringLiteral(".mp4"), QStringLiteral(".png")}) {
                file(to + ext, (from + ext).toUtf8());
                home << from + ext;
            }
            ring[at(from + ".mp4").toStdString()] = at(to + ".mp4").toStdString();
        }
        fx::writeFile(at(kRecord), QByteArray::fromStdString(ring.dump()));
        return home;
    };
    // Runs undo until the step after the given number: a kill there; returns the steps taken.
    const auto undoUntil = [&](int allowed) {
        RenameRecord record(RenameRecord::pathIn(material));
        EXPECT_TRUE(record.load());
        int taken = 0;
        record.setBeforeEachStep([&] { return taken++ < allowed; });
        record.undo(stop, [](const RenameRecord::Restored&) {});
        return std::min(taken, allowed);
    };
    const std::function<QStringList()> makers[] = {makeSwap, makeRing};
    for (const auto& make : makers) {
        QDir(material).removeRecursively();
        const QStringList home = make();
        const int steps = undoUntil(1000);
        ASSERT_GE(steps, 8);  // a save, the move aside, a save, moves home, saves, moves home
        EXPECT_EQ(tree(), sorted(home + QStringList{kRecord}));

        for (int kill = 0; kill < steps; ++kill) {
            SCOPED_TRACE(kill);
            QDir(material).removeRecursively();
            make();
            undoUntil(kill);
            // Whatever the instant, every file is in the folder, under one name or another.
            QList<QByteArray> held, expected;
            for (const QString& f : tree())
                if (f != kRecord) held << fx::readFile(at(f));
            for (const QString& f : home) expected << f.toUtf8();
            std::sort(held.begin(), held.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(held, expected);

            log.lines.clear();
            undo();
            EXPECT_EQ(tree(), sorted(home + QStringList{kRecord})) << log.lines.join('\n').toStdString();
            for (const QString& f : home) EXPECT_EQ(fx::readFile(at(f)), f.toUtf8()) << f.toStdString();
            EXPECT_EQ(log.lines.filter(QStringLiteral("恢复失败")), QStringList());
        }
    }
}
