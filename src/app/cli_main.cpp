// zelvor-cli: runs one window job headless, on the same code path as its button.
#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>

#include "app/jobs.h"
#include "app/main_controls.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/jobregistry.h"
#include "shell/runlog.h"
#include "shell/settings.h"
#include "shell/startup.h"

namespace {
std::atomic<bool> gStop{false};
void onSignal(int) {
    gStop = true;
}

void out(const QString& s) {
    const QByteArray b = s.toUtf8();
    std::fwrite(b.constData(), 1, size_t(b.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int usage(const QString& problem) {
    if (!problem.isEmpty()) std::fprintf(stderr, "zelvor-cli: %s\n", problem.toUtf8().constData());
    std::fprintf(stderr,
                 "usage: zelvor-cli list\n"
                 "       zelvor-cli run JOB [--set CONTROL=VALUE]...\n"
                 "  VALUE: \\n is a line break; check and radio boxes take 真/假, true/false or 1/0.\n"
                 "  Services: ZELVOR_<KEY> environment variables (ZELVOR_RELAY_URL, ZELVOR_SERVICE_KEY, ...).\n");
    return 2;
}

QString unescape(const QString& v) {
    QString r;
    r.reserve(v.size());
    for (int i = 0; i < v.size(); ++i) {
        if (v[i] == QLatin1Char('\\') && i + 1 < v.size()) {
            const QChar n = v[i + 1];
            if (n == QLatin1Char('n')) {
                r += QLatin1Char('\n');
                ++i;
                continue;
            }
            if (n == QLatin1Char('\\')) {
                r += QLatin1Char('\\');
                ++i;
                continue;
            }
        }
        r += v[i];
    }
    return r;
}

bool parseBool(const QString& v, bool* ok) {
    const QString s = v.trimmed().toLower();
    *ok = true;
    if (s == QStringLiteral("真") || s == QLatin1String("true") || s == QLatin1String("1")) return true;
    if (s == QStringLiteral("假") || s == QLatin1String("false") || s == QLatin1String("0")) return false;
    *ok = false;
    return false;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    const QStringList args = qapp.arguments().mid(1);
    if (args.isEmpty()) return usage({});

    const JobRegistry& registry = jobRegistry();
    if (args[0] == QLatin1String("list")) {
        for (const JobSpec& j : registry.jobs())
            out(j.name + QLatin1Char('\t') + j.window + QLatin1Char('\t') + j.button +
                (j.description.isEmpty() ? QString() : QLatin1Char('\t') + j.description));
        return 0;
    }
    if (args[0] != QLatin1String("run") || args.size() < 2) return usage(QStringLiteral("unknown command"));

    const JobSpec* spec = registry.find(args[1]);
    if (!spec) return usage(QStringLiteral("no job named '%1' (see zelvor-cli list)").arg(args[1]));

    Form form(controlsForWindow(spec->window));
    for (int i = 2; i < args.size(); ++i) {
        if (args[i] != QLatin1String("--set") || i + 1 >= args.size())
            return usage(QStringLiteral("expected --set CONTROL=VALUE, got '%1'").arg(args[i]));
        const QString kv = args[++i];
        const int eq = kv.indexOf(QLatin1Char('='));
        if (eq <= 0) return usage(QStringLiteral("expected CONTROL=VALUE, got '%1'").arg(kv));
        const QString name = kv.left(eq);
        const QString value = unescape(kv.mid(eq + 1));
        if (!form.has(name)) return usage(QStringLiteral("the %1 window has no control '%2'").arg(spec->window, name));
        const ControlKind k = form.kind(name);
        if (k == ControlKind::Check || k == ControlKind::Radio) {
            bool ok = false;
            const bool b = parseBool(value, &ok);
            if (!ok) return usage(QStringLiteral("'%1' takes 真/假, true/false or 1/0").arg(name));
            form.setChecked(name, b);
        } else {
            form.setText(name, value);
        }
    }

    AppContext app;
    initAppContext(app, QCoreApplication::applicationDirPath());
    app.settingsPath = app.defaultSettingsPath();
    // The user's service settings from the window's settings file; ZELVOR_<KEY> variables still win.
    settings::loadSettingsFile(settings::settingsFilePath(app.settingsPath, app.runDir), nullptr, &app.services);
    app.imageCounter = readImageCounter(app.counterPath());

    std::unique_ptr<BoxLog> log;
    if (spec->window == QLatin1String("main")) {
        auto runLog = std::make_unique<RunLog>();
        prepareRunLog(app, *runLog, QDate::currentDate());
        log = std::move(runLog);
    } else {
        log = std::make_unique<QuickLog>();
    }
    log->addListener([](const QString& line) { out(line); });

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    BackgroundJob job(*spec, form, *log, app);
    job.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (gStop.exchange(false)) job.requestStop();
        if (!job.running()) qapp.quit();
    });
    poll.start(20);
    qapp.exec();
    job.join();
    return 0;
}
