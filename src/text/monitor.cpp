#include "text/monitor.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QTextBoundaryFinder>

#include "ai/text_provider.h"
#include "files/files.h"
#include "files/material.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/jobsummary.h"
#include "shell/job.h"
#include "shell/runlog.h"
#include "text/article.h"
#include "textkit/json.h"
#include "textkit/text.h"

using namespace monitor;

namespace {

const QString kPlaceholder = QStringLiteral("[文章内容]");
const QString kUsedFolder = QStringLiteral("原稿");
// Names the article being filed while its output is already saved; a run killed in between finds it
// at the next start and finishes the filing instead of asking the service again.
const QString kFilingNote = QStringLiteral(".zelvor-monitor-filing.json");
constexpr qsizetype kMaxNameBytes = 255;

QString task(int i) {
    return QStringLiteral("第") + QString::number(i) + QStringLiteral("任务");
}

// The path as the file system sees it, so that links and "a/../b" compare equal.
QString resolved(const QString& path) {
    const QFileInfo fi(path);
    const QString canonical = fi.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(fi.absoluteFilePath()) : canonical;
}

bool within(const QString& path, const QString& folder) {
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

struct Folders {
    QString watched;
    QString save;
};

// The two folders as typed, or the line that says why they cannot be used. An empty box must never
// become the current or the root folder: the job would file away every text file found there.
QString readFolders(const Form& form, Folders* out) {
    QString why;
    const QString watched = files::folderFromTyped(form.text(kWatchedBox), QStringLiteral("监控文件夹"), &why);
    if (!why.isEmpty()) return why;
    if (watched.isEmpty()) return QStringLiteral("未设置监控文件夹，请先选择需要监控的目录");
    const QString save = files::folderFromTyped(form.text(kSaveBox), QStringLiteral("保存文件夹"), &why);
    if (!why.isEmpty()) return why;
    if (save.isEmpty()) return QStringLiteral("未设置保存文件夹，请先选择需要保存的目录");
    out->watched = resolved(watched);
    out->save = resolved(save);
    if (QDir(out->watched).isRoot() || QDir(out->save).isRoot())
        return QStringLiteral("监控文件夹和保存文件夹不能是根目录，请另选目录");
    if (QFileInfo(out->save).exists() && !QFileInfo(out->save).isDir())
        return QStringLiteral("保存文件夹不是文件夹（同名文件已存在），请另选目录：") +
               QDir::toNativeSeparators(out->save);
    // Outputs and filed articles must not land in the watched tree's own queue.
    if (out->watched == out->save || within(out->watched, out->save + QLatin1Char('/') + kUsedFolder))
        return QStringLiteral("监控文件夹不能与保存文件夹相同，也不能位于保存文件夹的【原稿】目录中，请另选目录");
    return {};
}

// Outputs (directly in the save folder) and filed articles (under 原稿) when the save folder lies
// inside the watched tree: taking them up again would rewrite them without end.
bool isOwnFile(const QString& path, const Folders& f) {
    const QString p = resolved(path);
    return QFileInfo(p).path() == f.save || within(p, f.save + QLatin1Char('/') + kUsedFolder);
}

QString articleKey(const QString& path) {
    const QFileInfo fi(path);
    return resolved(path) + QLatin1Char('|') + QString::number(fi.size()) + QLatin1Char('|') +
           QString::number(fi.lastModified().toMSecsSinceEpoch());
}

qsizetype percentEncodedLength(const QString& s) {
    qsizetype n = 0;
    for (const char c : s.toUtf8()) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        n += plain ? 1 : 3;
    }
    return n;
}

// The relay takes the prompt in the address; the OpenAI-compatible provider takes it in the body.
bool tooLongForRelay(const ServiceConfig& services, const QString& prompt) {
    if (services.value(settings::kTextProvider).trimmed().compare(QLatin1String("openai"), Qt::CaseInsensitive) == 0)
        return false;
    const qsizetype length = services.value(settings::kRelayUrl).toUtf8().size() + qsizetype(sizeof("/ai_z?km=&u_t=")) -
                             1 + percentEncodedLength(services.value(settings::kServiceKey)) +
                             percentEncodedLength(prompt);
    return length > kRelayMaxUrlBytes;
}

QString randomLetters() {
    QString s;
    for (int i = 0; i < 6; ++i) s += QChar(u'a' + QRandomGenerator::global()->bounded(26));
    return s;
}

// base + tail as a file name of at most 255 bytes: base loses whole characters from its end, the tail
// (a suffix and the extension) stays as it is.
QString fittedName(const QString& base, const QString& tail) {
    const qsizetype room = kMaxNameBytes - QFile::encodeName(tail).size();
    QString kept = base;
    if (QFile::encodeName(kept).size() <= room) return kept + tail;
    QTextBoundaryFinder chars(QTextBoundaryFinder::Grapheme, base);
    chars.toEnd();
    while (chars.toPreviousBoundary() > 0) {
        kept = base.left(chars.position());
        if (QFile::encodeName(kept).size() <= room) return kept + tail;
    }
    return tail;
}

// Where the article is filed: 原稿/<the name of the folder that held it>/ in the save folder.
QString usedFolderFor(const QString& save, const QString& article) {
    return save + QLatin1Char('/') + kUsedFolder + QLatin1Char('/') + QFileInfo(article).absoluteDir().dirName();
}

// Files the article under 原稿; a taken name becomes "a（1）.txt", "a（2）.txt", ... Returns the new
// path, empty when the move failed for another reason.
QString fileArticle(const QString& article, const QString& save) {
    const QString folder = usedFolderFor(save, article);
    if (!QDir().mkpath(folder)) return {};
    const QFileInfo fi(article);
    const QString base = fi.completeBaseName();
    const QString ext = fi.suffix().isEmpty() ? QString() : QLatin1Char('.') + fi.suffix();
    for (int n = 0; n < 10000; ++n) {
        const QString name =
            n == 0 ? fi.fileName()
                   : fittedName(base, QStringLiteral("（") + QString::number(n) + QStringLiteral("）") + ext);
        const QString target = folder + QLatin1Char('/') + name;
        if (files::plainMove(article, target)) return target;
        if (!files::isTaken(target)) return {};
    }
    return {};
}

enum class Next { Article, EndPass, Stop };

class Monitor {
   public:
    // An endless job: its line comes when it is stopped, with the articles it rewrote.
    Monitor(JobContext& ctx, const MonitorOptions& options)
        : ctx_(ctx), opt_(options), summary_(ctx, QStringLiteral("监控改写"), QStringLiteral("篇")) {}

    void run() {
        for (int pass = 1; opt_.maxPasses <= 0 || pass <= opt_.maxPasses; ++pass) {
            if (ctx_.stopped() || !runPass()) return;
        }
    }

   private:
    void log(const QString& line) { ctx_.log.append(line); }

    // Logs why an article is left where it is, and leaves it alone for the rest of the run (until it
    // changes): on a pass every second, a line per pass would bury the log.
    void leaveAlone(const QString& path, const QString& line) {
        skipped_.insert(articleKey(path));
        log(line);
    }

    // True once the article's size and time have not changed for settleMs, seen over passes.
    bool settled(const QString& path) {
        if (opt_.settleMs <= 0) return true;
        const QFileInfo fi(path);
        const Seen now{fi.size(), fi.lastModified().toMSecsSinceEpoch(), clock_.elapsed()};
        const auto it = seen_.find(path);
        if (it == seen_.end() || it->size != now.size || it->modified != now.modified) {
            seen_.insert(path, now);
            return false;
        }
        return now.since - it->since >= opt_.settleMs;
    }

    void forgetGone(const QStringList& articles) {
        const QSet<QString> present(articles.cbegin(), articles.cend());
        for (auto it = seen_.begin(); it != seen_.end();)
            it = present.contains(it.key()) ? std::next(it) : seen_.erase(it);
    }

    // One look at the watched tree; false when stopped.
    bool runPass() {
        Folders folders;
        QString problem = readFolders(ctx_.form, &folders);
        if (problem.isEmpty() && !textProviderConfigured(ctx_.app.services))
            problem = QStringLiteral("未配置AI文本服务，请在【服务设置】中填写后再监控");
        if (problem.isEmpty() && !ctx_.form.text(kPromptBox).contains(kPlaceholder))
            problem = QStringLiteral("提示词中没有[文章内容]，请在提示词里写上[文章内容]");
        if (problem.isEmpty() && !checked_ && !QFileInfo(folders.watched).isDir())
            problem = QStringLiteral("监控文件夹不存在：") + QDir::toNativeSeparators(folders.watched);
        if (!problem.isEmpty()) {
            // Settings that cannot work from the start end the run; a box changed while it runs only waits.
            if (!checked_) {
                ctx_.refuse(problem);
                return false;
            }
            log(problem);
            return ctx_.wait(opt_.passPauseMs);
        }
        checked_ = true;
        if (!prepared_.contains(folders.save)) {
            prepared_.insert(folders.save);
            recoverSaveFolder(folders.save);
        }

        QStringList notUtf8;
        const QStringList articles = files::listFiles(folders.watched, QStringLiteral("*.txt"), true, &notUtf8);
        for (const QString& folder : notUtf8)
            if (!reportedFolders_.contains(folder)) {
                reportedFolders_.insert(folder);
                log(files::notUtf8Line(folder));
            }
        remembered_.clear();
        forgetGone(articles);
        for (int i = 1; i <= articles.size(); ++i) {
            if (ctx_.stopped()) return false;
            const QString& path = articles[i - 1];
            if (isOwnFile(path, folders) || skipped_.contains(articleKey(path))) continue;
            if (!settled(path)) continue;
            log(QStringLiteral("开始执行") + task(i));
            const Next next = handle(i, path);
            if (next == Next::Stop) return false;
            if (next == Next::EndPass) break;
        }
        if (ctx_.stopped()) return false;
        log(QStringLiteral("继续监控文章"));
        return ctx_.wait(opt_.passPauseMs);
    }

    // Once per run and save folder: what a killed run left there. Partial copies of our own go; an
    // article whose output was saved but whose filing was cut short is filed now, not produced again.
    void recoverSaveFolder(const QString& save) {
        const int removed = files::removeStaleTemporaries(save, false) +
                            files::removeStaleTemporaries(save + QLatin1Char('/') + kUsedFolder, true);
        if (removed > 0) log(QStringLiteral("已清理上次中断留下的临时文件：%1个").arg(removed));

        const QString notePath = save + QLatin1Char('/') + kFilingNote;
        if (!files::isTaken(notePath)) return;
        textkit::JsonTable note;
        note.loadFile(notePath);
        const QString article = note.getText(QStringLiteral("article"));
        const QString output = note.getText(QStringLiteral("output"));
        // Only the same article, unchanged since, with its output in place.
        if (!article.isEmpty() && QFileInfo(article).isFile() && QFileInfo(output).isFile() &&
            articleKey(article) == note.getText(QStringLiteral("key"))) {
            const QString filed = fileArticle(article, save);
            if (filed.isEmpty())
                leaveAlone(article,
                           QStringLiteral("上次监控中断，改写结果已保存，但原稿移动失败，本次监控不再处理这篇文章：") +
                               QDir::toNativeSeparators(article));
            else
                log(QStringLiteral("上次监控在移动原稿时中断，改写结果已保存：") + QDir::toNativeSeparators(output) +
                    QStringLiteral("，原稿已移到：") + QDir::toNativeSeparators(filed));
        }
        QFile::remove(notePath);
    }

    Next handle(int i, const QString& path) {
        const QString shown = QDir::toNativeSeparators(path);
        QString article;
        QFile f(path);
        if (f.size() > kMaxArticleBytes) {
            leaveAlone(path, task(i) + QStringLiteral("：文章太大（超过32MB），不做改写：") + shown);
            return Next::Article;
        }
        if (f.open(QIODevice::ReadOnly)) article = article::decode(f.readAll());
        f.close();
        if (article.trimmed().isEmpty()) {
            leaveAlone(path, task(i) + QStringLiteral("：文章为空或无法读取，修改文章后会再处理：") + shown);
            return Next::Article;
        }

        // Template and folders are read again for every article, so edits apply from the next one.
        const QString tmpl = ctx_.form.text(kPromptBox);
        if (!tmpl.contains(kPlaceholder)) {
            log(QStringLiteral("提示词中没有[文章内容]，请在提示词里写上[文章内容]"));
            return Next::EndPass;
        }
        const QString prompt = textkit::MultiReplace(tmpl, {{kPlaceholder, article}});
        if (tooLongForRelay(ctx_.app.services, prompt)) {
            leaveAlone(path,
                       task(i) +
                           QStringLiteral(
                               "：文章太长，超出AI中转接口的地址长度限制（%1字节），请缩短文章或改用OpenAI兼容接口：")
                               .arg(kRelayMaxUrlBytes) +
                           shown);
            return Next::Article;
        }

        if (!ctx_.wait(opt_.promptPauseMs)) return Next::Stop;
        const TextAnswer reply = askText(ctx_.app.services, prompt, &ctx_.stop);
        const QString& failure = reply.failure;
        if (ctx_.stopped()) return Next::Stop;
        textkit::JsonTable json;
        json.loadJson(reply.text);
        QString output = json.getText(QStringLiteral("data"));
        output.remove(QLatin1Char('*'));
        output = output.trimmed();
        if (output.isEmpty()) {
            summary_.failed();
            log(task(i) + QStringLiteral("：AI改写失败，文章留在监控文件夹，下一轮再试") +
                (failure.isEmpty() ? QString() : QStringLiteral("（") + failure + QStringLiteral("）")));
            return Next::Article;
        }
        // The same answer twice in one pass is taken for a stale one; the article waits a pass.
        if (output == remembered_) return Next::Article;

        const QString base = QFileInfo(path).completeBaseName();
        log(QStringLiteral("--------"));
        log(task(i) + QStringLiteral("标题：") + base + QStringLiteral("\r\n") + output);

        Folders folders;
        if (!readFolders(ctx_.form, &folders).isEmpty()) return Next::EndPass;
        QDir().mkpath(folders.save);
        const QByteArray bytes = textkit::toGb18030(output);
        QString target = folders.save + QLatin1Char('/') + base + QStringLiteral(".txt");
        // An output of the same bytes already saved under the article's name is not written twice.
        const bool alreadySaved = QFileInfo(target).isFile() && QFileInfo(target).size() == bytes.size() && [&] {
            QFile existing(target);
            return existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes;
        }();
        if (!alreadySaved && files::isTaken(target)) {
            const QString letters = opt_.suffixLetters ? opt_.suffixLetters() : randomLetters();
            target =
                folders.save + QLatin1Char('/') + fittedName(base, QLatin1Char('_') + letters + QStringLiteral(".txt"));
        }
        const QString notePath = folders.save + QLatin1Char('/') + kFilingNote;
        writeFilingNote(notePath, path, target);
        if (!alreadySaved && !files::writeNewFile(target, bytes)) {
            summary_.failed();
            QFile::remove(notePath);
            // Asking again would only pay for another answer that cannot be saved either.
            leaveAlone(path, task(i) + QStringLiteral("：保存改写结果失败：") + QDir::toNativeSeparators(target) +
                                 QStringLiteral("，文章留在监控文件夹，本次监控不再处理"));
            return Next::Article;
        }
        remembered_ = output;
        summary_.done();
        if (opt_.beforeFiling && !opt_.beforeFiling()) return Next::Stop;

        const QString filed = fileArticle(path, folders.save);
        QFile::remove(notePath);
        if (filed.isEmpty()) {
            // Left where it is, it would be rewritten again on every pass.
            leaveAlone(path, task(i) + QStringLiteral("：原稿移动失败，本次监控不再处理这篇文章：") + shown);
        } else if (QFileInfo(filed).fileName() != QFileInfo(path).fileName()) {
            log(task(i) + QStringLiteral("：原稿目录中已有同名文章，原稿保存为：") + QDir::toNativeSeparators(filed));
        }

        if (!ctx_.wait(opt_.articlePauseMs)) return Next::Stop;
        return Next::Article;
    }

    void writeFilingNote(const QString& notePath, const QString& article, const QString& output) {
        textkit::JsonTable note;
        note.setText(QStringLiteral("article"), resolved(article));
        note.setText(QStringLiteral("key"), articleKey(article));
        note.setText(QStringLiteral("output"), output);
        QFile::remove(notePath);
        files::writeNewFile(notePath, note.toJson().toUtf8());
    }

    JobContext& ctx_;
    const MonitorOptions& opt_;
    JobSummary summary_;
    QString remembered_;             // the last output of this pass
    QSet<QString> skipped_;          // articles (path, size, time) left alone for this run
    QSet<QString> reportedFolders_;  // folders with names that are not UTF-8, reported once
    QSet<QString> prepared_;         // save folders already cleaned up in this run
    bool checked_ = false;           // the settings were usable on an earlier pass
    struct Seen {
        qint64 size;
        qint64 modified;
        qint64 since;  // clock_ time at which this size and time were first seen
    };
    QHash<QString, Seen> seen_;  // articles waiting to settle
    QElapsedTimer clock_ = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
};

}  // namespace

void runMonitor(JobContext& ctx, const MonitorOptions& options) {
    Monitor(ctx, options).run();
}

void monitorJob(JobContext& ctx) {
    runMonitor(ctx, MonitorOptions{});
}
