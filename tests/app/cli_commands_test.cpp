// zelvor-cli's command table: the usage made from its rows, run's parse, and which job a run starts.
#include "app/cli_commands.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/jobs.h"
#include "images/covers.h"
#include "materials/name_tools.h"
#include "rename/rename.h"
#include "shell/settingkeys.h"
#include "shell/windows.h"
#include "support/fixtures.h"

namespace {
// Tests below use this box name to switch jobs: `undo` becomes `undo-run` when --set or --set-file
// names this box, while --print does not switch it.
const QString kRunId = windows::quickWindow::kUndoIdBox;

// The problem the run's parse or its preparation states; empty when the run is ready.
QString problemOf(const QStringList& args) {
    QString problem;
    // Parsing comes first, and preparation is tried only on a command that parsed. The check
    // between them requires a successful parse to leave the string empty.
    const std::optional<cli::RunArguments> parsed = cli::parseRun(args, &problem);
    if (!parsed) return problem;
    EXPECT_TRUE(problem.isEmpty());
    // A null result means refusal, and `problem` is read only after the call has filled it. The
    // prepared run is a temporary, dropped at the end of this statement, so no job is started
    // here.
    return cli::prepareRun(*parsed, jobRegistry(), &problem) ? QString() : problem;
}
}  // namespace

// Every row shows in the usage: its synopsis after "zelvor-cli", its help items under their terms.
TEST(CliCommands, TheUsageIsMadeFromTheRows) {
    const QStringList lines = cli::usageText().split('\n');
    for (const cli::Command& c : cli::commands()) {
        SCOPED_TRACE(c.names.first().toStdString());
        const QString synopsis = c.synopsis.first();
        // Exactly one match is required, so a missing row and a doubled row both fail. The pattern
        // has no end anchor: a synopsis that is the beginning of another one under the same prefix
        // would match two lines. Escaping keeps brackets and bars in a synopsis literal.
        EXPECT_EQ(
            lines.filter(QRegularExpression("^(usage:)? +zelvor-cli .*" + QRegularExpression::escape(synopsis))).size(),
            1);
        // A help item is matched by a two-space indent, its term, at least one space and the first
        // of its lines. Follow-on lines are not compared.
        for (const cli::HelpItem& item : c.help)
            EXPECT_EQ(lines
                          .filter(QRegularExpression("^  " + QRegularExpression::escape(item.term) + " +" +
                                                     QRegularExpression::escape(item.lines.first())))
                          .size(),
                      1)
                << item.term.toStdString();
    }
    // `contains` on a string list compares whole lines, so the seven leading spaces, the width of
    // "usage: ", are part of the check.
    EXPECT_TRUE(lines.contains("       zelvor-cli --help | --version"));
    // Under Environment: every service variable once, and nothing else named ZELVOR_.
    QStringList named;
    const QString text = cli::usageText();
    // Repeats are kept, so a variable named twice in the usage makes the two lists differ in
    // length.
    for (auto it = QRegularExpression("ZELVOR_[A-Z0-9_]+").globalMatch(text); it.hasNext();)
        named << it.next().captured();
    // The data root may appear in the usage but is not a service setting, so it must go before the
    // comparison. Nothing here proves that it was there, because `removeAll` accepts an absent
    // value.
    named.removeAll("ZELVOR_DATA_ROOT");
    named.removeAll("ZELVOR_");
    QStringList settings;
    for (const settings::Setting& s : settings::serviceSettings()) settings << settings::envName(s.key);
    // Both lists are sorted so that only names and their counts matter, not the order of the usage
    // or of the settings table.
    named.sort();
    settings.sort();
    EXPECT_EQ(named, settings);
    // `size` counts UTF-16 units, not terminal columns, so wide Chinese characters count as one
    // each.
    for (const QString& line : lines) EXPECT_LE(line.size(), 100) << line.toStdString();
}

// What run refuses, before any job starts, and why.
TEST(CliCommands, RunRefusesWhatItCannotTakeAndSaysWhy) {
    QTemporaryDir dir;
    // The byte 0xFF never occurs in UTF-8, so this file cannot decode whatever precedes it.
    const QString gbk = fx::writeFile(dir.path() + "/gbk.txt", "\xc4\xe3\xba\xc3\xff");
    // The byte order mark at the start must not make a valid UTF-8 file count as unreadable: a row
    // below expects it to be accepted.
    const QString text = fx::writeFile(dir.path() + "/ok.txt", "\xEF\xBB\xBF第一行\n");
    // An empty `problem` marks a command that must be ready to run. The folder /m is not created
    // here: a missing folder is for the started job to report, with exit code 1, and not for this
    // stage.
    const struct Case {
        QStringList args;
        QString problem;
    } cases[] = {
        {{}, "run needs the job's name"},
        {{"no-such-job"}, "no job named 'no-such-job' (see zelvor-cli list)"},
        {{"copy-cover"}, "the job 'copy-cover' acts on what its window holds and runs only there"},
        {{"rename", "--frobnicate"}, "unknown option '--frobnicate'"},
        {{"rename", "--print"}, "--print needs a value"},
        {{"rename", "--set", titleRename::kFolderBox}, "expected --set CONTROL=VALUE, got '编辑框_待改名目录'"},
        {{"rename", "--set-file", "=x"}, "expected --set-file CONTROL=FILE, got '=x'"},
        {{"rename", "--print", "编辑框_没有这个"}, "the main window has no control '编辑框_没有这个'"},
        {{"rename", "--set", titleRename::kLimitCheck + "=maybe"}, "'选择框_改写_限制字数' takes 真/假, true/false or 1/0"},
        {{"rename", "--set-file", covers::kTitlesBox + "=" + gbk}, "the file '" + gbk + "' is not UTF-8 text"},
        {{"rename", "--set-file", covers::kTitlesBox + "=" + dir.path()},
         "cannot read the file '" + dir.path() + "'"},
        {{"rename", "--dry-run"}, "the job 'rename' has no dry run (only jobs that move files have one)"},
        // The run id belongs to the quick window: the main window's undo has no such box.
        {{"undo", "--print", kRunId}, "the main window has no control '编辑框_撤销记录'"},
        {{"rename", "--set", titleRename::kFolderBox + "=/m", "--set-file", covers::kTitlesBox + "=" + text, "--yes"}, ""},
        {{"strip-leading", "--dry-run", "--set", nametools::kFolderBox + "=/m"}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(problemOf(c.args), c.problem) << c.args.join(' ').toStdString();
}

// `run undo` is the AI rename's undo; given the history's run id it is undo-run, by either option.
TEST(CliCommands, UndoGivenARunIdIsTheUndoOfThatRun) {
    QTemporaryDir dir;
    // The id is written without a newline, and the box is compared with exactly that text further
    // down.
    const QString idFile = fx::writeFile(dir.path() + "/id.txt", "20260101-000000-ab");
    // Of the jobs in these rows only `undo` is swapped. `quick-undo` stays itself even with a run
    // id, and an `undo` that names just a folder stays in the main window.
    const struct Case {
        QStringList args;
        const char* job;
        const char* window;
    } cases[] = {
        {{"undo"}, "undo", "main"},
        {{"undo", "--set", titleRename::kFolderBox + "=/m"}, "undo", "main"},
        {{"undo", "--set", kRunId + "=20260101-000000-ab", "--yes"}, "undo-run", "quick"},
        {{"undo", "--yes", "--set-file", kRunId + "=" + idFile}, "undo-run", "quick"},
        {{"undo-run", "--set", kRunId + "=20260101-000000-ab"}, "undo-run", "quick"},
        {{"quick-undo", "--set", kRunId + "=x"}, "quick-undo", "quick"},
        {{"undo-last", "--yes"}, "undo-last", "quick"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QString problem;
        const std::optional<cli::RunArguments> parsed = cli::parseRun(c.args, &problem);
        ASSERT_TRUE(parsed) << problem.toStdString();
        // The job is named twice, here from the arguments alone and below from the prepared run.
        // Both must agree, or the announced job and the started one could differ.
        EXPECT_EQ(cli::jobToRun(*parsed), QString::fromLatin1(c.job));
        const std::unique_ptr<cli::PreparedRun> run = cli::prepareRun(*parsed, jobRegistry(), &problem);
        ASSERT_TRUE(run) << problem.toStdString();
        EXPECT_EQ(run->job->name, QString::fromLatin1(c.job));
        EXPECT_EQ(run->job->window, QString::fromLatin1(c.window));
        // After the switch the id must still reach the box of the quick window's form, whether it
        // came as a value or from a file.
        if (run->job->name == QLatin1String("undo-run")) {
            EXPECT_EQ(run->form->text(kRunId), QStringLiteral("20260101-000000-ab"));
        }
    }
}

// A folder named on the command line is where the shell stands; other boxes keep what was typed.
TEST(CliCommands, ARelativeFolderIsTakenFromWhereTheCommandRuns) {
    // Parsing and preparing happen inside the test process, so its own current directory plays the
    // part of the shell's.
    const QString here = QDir::currentPath();
    const struct {
        const char* job;
        QString box, typed, filled;
    } cases[] = {
        {"strip-leading", nametools::kFolderBox, "videos", here + "/videos"},
        {"strip-leading", nametools::kFolderBox, "./a/../videos/", here + "/videos"},
        {"strip-leading", nametools::kFolderBox, "/abs/videos", "/abs/videos"},
        {"strip-leading", nametools::kFolderBox, "~/videos", "~/videos"},
        {"strip-leading", nametools::kFolderBox, "file:///x", "file:///x"},
        {"rename", titleRename::kFolderBox, "videos", here + "/videos"},
        {"covers", covers::kSaveBox, "out", here + "/out"},
        {"strip-leading", nametools::kLeadingSeparatorBox, "a/b", "a/b"},  // a separator, not a folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        QString problem;
        const std::optional<cli::RunArguments> parsed =
            cli::parseRun({QString::fromUtf8(c.job), "--set", c.box + "=" + c.typed}, &problem);
        ASSERT_TRUE(parsed) << problem.toStdString();
        const std::unique_ptr<cli::PreparedRun> run = cli::prepareRun(*parsed, jobRegistry(), &problem);
        ASSERT_TRUE(run) << problem.toStdString();
        // The value is read from the prepared form, which is what the job would see, and not from
        // the parsed arguments.
        EXPECT_EQ(run->form->text(c.box), c.filled);
    }
}
