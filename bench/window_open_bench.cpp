// Opening the quick tools window with a state file of 0, 10 and 16 MB (a title library), and the main
// window with a settings file of those sizes (its list of titles for covers): from show() to the end of
// the first paint, and to the end of a key press into a small box posted just after show(); beside them
// the longest the event loop stood still until the large box showed its whole text, and when it did;
// then how long a key typed at the end of the filled box takes to reach the window's values.
// Each opening is a fresh process (fonts, caches and allocator as a person gets them). Rounds are
// interleaved: every round opens each window at each size once, in an order reversed every round; with
// --compare OTHER, each opening also runs OTHER (this bench built from another commit) next to ours, and
// the figures are the medians of the per-round ratios (theirs / ours: above 1 means ours answers sooner).
// Prints figures and the load average; exits non-zero only when a window did not show the state's text.
//
//   bench_window_open [--rounds N] [--compare OTHER_BENCH_BINARY] [--sizes 0,10,16] [--windows quick,main]
//
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/jobs.h"
#include "app/main_controls.h"
#include "app/quick_controls.h"
#include "bench_common.h"
#include "images/covers.h"
#include "shell/appcontext.h"
#include "shell/runlog.h"
#include "shell/settings.h"
#include "shell/statefile.h"
#include "titles/title_library.h"
#include "ui/mainwindow.h"
#include "ui/quickwindow.h"
#include "ui/secretstore.h"

namespace {

// A machine without a keyring: every request fails at once, so no secret is waited for.
struct NoKeyring : Keyring {
    void read(const QString&, const QString&, Answer answer) override { answer(Result::Failed, {}); }
    void write(const QString&, const QString&, const QString&, Answer answer) override { answer(Result::Failed, {}); }
};

// Lines of a title library, "经典老歌第0000001首" and so on, as many as a file takes in bytes when each
// line break is written there in breakBytes.
QString titleLines(qint64 bytes, qint64 breakBytes) {
    QString out;
    const QString sample = QStringLiteral("经典老歌第%1首").arg(0, 7, 10, QLatin1Char('0'));
    const qint64 perLine = sample.toUtf8().size() + breakBytes;
    out.reserve(qsizetype(bytes / perLine + 1) * (sample.size() + 1));
    for (qint64 i = 0; (i + 1) * perLine <= bytes; ++i)
        out += QStringLiteral("经典老歌第%1首\n").arg(i, 7, 10, QLatin1Char('0'));
    return out;
}

// The figures of one opening, in milliseconds from the start of show().
struct Opening {
    double paint = 0;  // the first paint of the window ended
    double input = 0;  // a key press posted after show() was handled
    double stall = 0;  // the longest the event loop did not come round, until filled
    double filled = 0; // the large box showed its whole text
    double typed = 0;  // then a key pressed at the end of the large box, until its text reached the Form
};

// Sees every event: when the first paint of the window ends and when the key press is handled.
class ProbeApp : public QApplication {
   public:
    using QApplication::QApplication;
    QWidget* window = nullptr;
    QObject* keyTarget = nullptr;
    QElapsedTimer clock;
    double paintEnd = -1;
    bool painting = false;
    double inputDone = -1;

    bool notify(QObject* receiver, QEvent* e) override {
        const QEvent::Type type = e->type();
        if (painting && type != QEvent::Paint) painting = false;  // the first pass ended with its last paint
        const bool result = QApplication::notify(receiver, e);
        if (window && type == QEvent::Paint && receiver->isWidgetType()) {
            auto* w = static_cast<QWidget*>(receiver);
            if (paintEnd < 0 && (w == window || window->isAncestorOf(w))) painting = true;
            if (painting) paintEnd = clock.nsecsElapsed() / 1e6;
        }
        if (receiver == keyTarget && type == QEvent::KeyRelease && inputDone < 0) inputDone = clock.nsecsElapsed() / 1e6;
        return result;
    }
};

// Opens one window over a state (quick) or settings file (main) holding mb MB in its large box; prints
// "paint input stall filled" in ms, or "error ..." when the box did not end up with the file's text.
int child(int argc, char** argv, const QString& which, int mb) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ProbeApp qapp(argc, argv);
    QTemporaryDir tmp;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.path() + QStringLiteral("/config")));
    AppContext app;
    app.runDir = tmp.path() + QStringLiteral("/run");
    app.dataRoot = tmp.path() + QStringLiteral("/root");
    const bool quick = which == QLatin1String("quick");
    const QString big = quick ? titles::kLibraryBox : covers::kTitlesBox;

    // Files just under the size named: the state file's limit is 16 MB, the settings file's too.
    const qint64 bytes = qint64(mb) * 1024 * 1024 - 64 * 1024;
    QString text = Form(quick ? quickWindowControls() : mainWindowControls()).text(big);  // without a file: the default
    if (quick) {
        QJsonObject state;
        if (mb > 0) {
            text = titleLines(bytes, 4);  // "\r\n" in JSON
            state.insert(big, QString(text).replace(QLatin1Char('\n'), QStringLiteral("\r\n")));
        }
        const QString path = statefile::filePath(statefile::userConfigFolder(), app.runDir);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(state).toJson()) < 0) return 3;
    } else {
        IniFile ini;
        if (mb > 0) {
            text = titleLines(bytes, 6);  // "><br><"
            ini.setValue(settings::kEditSection, big, settings::escapeEditText(text));
        }
        if (!ini.save(app.defaultSettingsPath())) return 3;
    }

    QuickLog quickLog;
    RunLog runLog;
    SecretStore secrets(std::make_unique<NoKeyring>());
    std::unique_ptr<QWidget> window;
    QPlainTextEdit* box = nullptr;
    qapp.clock.start();
    const double opened = 0;
    if (quick) {
        auto w = std::make_unique<QuickWindow>(app, quickLog, std::make_unique<Form>(quickWindowControls()),
                                               jobRegistry(), secrets);
        window = std::move(w);
    } else {
        auto w = std::make_unique<MainWindow>(app, runLog, std::make_unique<Form>(mainWindowControls()), jobRegistry());
        w->setSecretStore(std::make_unique<SecretStore>(std::make_unique<NoKeyring>()));
        window = std::move(w);
    }
    box = window->findChild<QPlainTextEdit*>(big);
    // A small box on the first page for the key press.
    for (QLineEdit* e : window->findChildren<QLineEdit*>())
        if (!qapp.keyTarget && !e->isReadOnly() && e->isEnabled() && e->echoMode() == QLineEdit::Normal)
            qapp.keyTarget = e;
    if (!box || !qapp.keyTarget) return 4;
    const double made = qapp.clock.nsecsElapsed() / 1e6;
    qapp.window = window.get();

    const double shown = qapp.clock.nsecsElapsed() / 1e6;
    if (quick) {
        window->show();
    } else {
        auto* main = static_cast<MainWindow*>(window.get());
        main->ensureSettingsLoaded();  // as the program does, before its first show
        main->show();
    }
    QCoreApplication::postEvent(qapp.keyTarget, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
    QCoreApplication::postEvent(qapp.keyTarget, new QKeyEvent(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a"));

    // Every 2 ms: how long since the loop last came round, and whether the box has its whole text yet.
    double last = qapp.clock.nsecsElapsed() / 1e6;
    double stall = last - shown;
    double filled = -1;
    const qsizetype want = text.size() + 1;  // a document counts one more: its last paragraph's end
    QTimer tick;
    tick.setInterval(2);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double now = qapp.clock.nsecsElapsed() / 1e6;
        stall = std::max(stall, now - last);
        last = now;
        if (filled < 0 && box->document()->characterCount() == want && !box->isReadOnly()) filled = now;
        // exit(), not quit(): closing the window would save its state, which is no part of opening it.
        if (filled >= 0 && qapp.paintEnd >= 0 && qapp.inputDone >= 0) {
            tick.stop();
            qapp.exit(0);
        }
    });
    tick.start();
    QTimer::singleShot(60'000, &qapp, &QApplication::quit);
    qapp.exec();

    // A key typed at the end of the filled box, until the Form holds the new text (median of 5).
    std::vector<double> keys;
    box->moveCursor(QTextCursor::End);
    Form* form = quick ? &static_cast<QuickWindow*>(window.get())->form() : nullptr;
    for (int i = 0; i < 5 && filled >= 0; ++i) {
        const double start = qapp.clock.nsecsElapsed() / 1e6;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
        QApplication::sendEvent(box, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
        QApplication::sendEvent(box, &release);
        QCoreApplication::processEvents();
        keys.push_back(qapp.clock.nsecsElapsed() / 1e6 - start);
        if (form && !form->text(big).endsWith(QStringLiteral("a").repeated(i + 1))) return 6;
    }
    const double typed = keys.empty() ? 0 : median(keys);
    if (filled >= 0) {
        QTextCursor c = box->textCursor();
        c.movePosition(QTextCursor::End);
        c.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor, 5);
        c.removeSelectedText();  // the text compared below is the file's
    }

    std::string error;
    if (filled < 0 || qapp.paintEnd < 0 || qapp.inputDone < 0) error = "the window did not paint, answer or fill in 60 s";
    else if (box->toPlainText() != text) error = "the large box does not hold the file's text";
    else if (static_cast<QLineEdit*>(qapp.keyTarget)->text().right(1) != QLatin1String("a")) error = "the key press was lost";
    if (!error.empty()) {
        std::printf("error %s\n", error.c_str());
        std::fflush(stdout);
        std::_Exit(5);
    }
    std::printf("%.2f %.2f %.2f %.2f %.2f %.2f\n", qapp.paintEnd - shown, qapp.inputDone - shown, stall, filled - shown,
                typed, made - opened);
    std::fflush(stdout);
    // Nothing is saved: the files were the bench's own.
    tmp.remove();
    std::_Exit(0);
}

std::optional<Opening> runChild(const QString& program, const QString& which, int mb, QString* error) {
    QProcess p;
    // The child's warnings (the offscreen platform's) are shown only when it fails.
    p.start(program, {QStringLiteral("--child"), which, QString::number(mb)});
    if (!p.waitForFinished(120'000)) {
        p.kill();
        p.waitForFinished();
        *error = QStringLiteral("timed out");
        return std::nullopt;
    }
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    const QStringList f = out.split(QLatin1Char(' '));
    if (p.exitCode() != 0 || f.size() < 4 || f[0] == QLatin1String("error")) {
        *error = QStringLiteral("exit %1: %2\n%3")
                     .arg(p.exitCode())
                     .arg(out, QString::fromUtf8(p.readAllStandardError()).right(2000));
        return std::nullopt;
    }
    return Opening{f[0].toDouble(), f[1].toDouble(), f[2].toDouble(), f[3].toDouble(),
                   f.size() >= 6 ? f[4].toDouble() : std::nan("")};  // a build before the figure was kept
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && QByteArray(argv[1]) == "--child") return child(argc, argv, QString::fromUtf8(argv[2]), atoi(argv[3]));

    QCoreApplication app(argc, argv);
    int rounds = 7;
    QString other;
    QList<int> sizes = {0, 10, 16};
    QStringList windows = {QStringLiteral("quick"), QStringLiteral("main")};
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--rounds")) rounds = std::max(5, args[++i].toInt());
        else if (args[i] == QLatin1String("--compare")) other = args[++i];
        else if (args[i] == QLatin1String("--sizes")) {
            sizes.clear();
            for (const QString& s : args[++i].split(QLatin1Char(','))) sizes << s.toInt();
        } else if (args[i] == QLatin1String("--windows")) windows = args[++i].split(QLatin1Char(','));
    }
    const QString self = QCoreApplication::applicationFilePath();
    QStringList programs = {self};
    if (!other.isEmpty()) programs << other;

    std::printf("load average before: %s\n", qPrintable(loadText()));
    // (program, window, size) -> the openings of every round, in round order
    std::map<std::tuple<int, QString, int>, std::vector<Opening>> runs;
    struct Case {
        int program;
        QString window;
        int mb;
    };
    std::vector<Case> order;
    for (const QString& w : windows)
        for (int mb : sizes)
            for (int p = 0; p < programs.size(); ++p) order.push_back({p, w, mb});
    for (int round = 0; round < rounds; ++round) {
        std::vector<Case> cases = order;
        if (round % 2) std::reverse(cases.begin(), cases.end());
        for (const Case& c : cases) {
            QString error;
            const std::optional<Opening> o = runChild(programs[c.program], c.window, c.mb, &error);
            if (!o) {
                std::fprintf(stderr, "%s, %s window, %d MB: %s\n", qPrintable(programs[c.program]),
                             qPrintable(c.window), c.mb, qPrintable(error));
                return 1;
            }
            runs[{c.program, c.window, c.mb}].push_back(*o);
        }
    }

    const auto med = [](const std::vector<Opening>& v, double Opening::*field) {
        std::vector<double> x;
        for (const Opening& o : v) x.push_back(o.*field);
        return median(std::move(x));
    };
    std::printf("\n%d rounds, medians in ms from show(): first paint ended, key press handled, longest stall of the\n"
                "event loop until the large box was filled, large box filled; then a key typed into the filled box\n"
                "until the window's values had it\n",
                rounds);
    std::printf("%-8s %-6s %5s %10s %10s %10s %10s %10s\n", "program", "window", "MB", "paint", "input", "stall", "filled",
                "typed");
    for (int p = 0; p < programs.size(); ++p)
        for (const QString& w : windows)
            for (int mb : sizes) {
                const auto& v = runs[{p, w, mb}];
                std::printf("%-8s %-6s %5d %10.1f %10.1f %10.1f %10.1f %10.1f\n", p == 0 ? "ours" : "other",
                            qPrintable(w), mb, med(v, &Opening::paint), med(v, &Opening::input), med(v, &Opening::stall),
                            med(v, &Opening::filled), med(v, &Opening::typed));
            }
    if (programs.size() > 1) {
        std::printf("\nmedian of per-round ratios other / ours (above 1: ours answers sooner)\n");
        std::printf("%-6s %5s %10s %10s %10s\n", "window", "MB", "paint", "input", "stall");
        for (const QString& w : windows)
            for (int mb : sizes) {
                const auto& a = runs[{0, w, mb}];
                const auto& b = runs[{1, w, mb}];
                std::vector<double> paint, input, stall;
                for (size_t i = 0; i < a.size(); ++i) {
                    paint.push_back(b[i].paint / a[i].paint);
                    input.push_back(b[i].input / a[i].input);
                    stall.push_back(b[i].stall / a[i].stall);
                }
                std::printf("%-6s %5d %10.2f %10.2f %10.2f\n", qPrintable(w), mb, median(paint), median(input),
                            median(stall));
            }
    }
    std::printf("load average after: %s\n", qPrintable(loadText()));
    return 0;
}
