#include "features/monitor.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include "ai/text_provider.h"
#include "shell/appcontext.h"
#include "features/article_text.h"
#include "services/files.h"
#include "services/json.h"
#include "services/text.h"
#include "shell/form.h"
#include "shell/jobregistry.h"
#include "shell/runlog.h"

namespace {

const QString kWatchedBox = QStringLiteral("编辑框_监控文章目录");
const QString kPromptBox = QStringLiteral("编辑框_监控改写提示词");
const QString kSaveBox = QStringLiteral("编辑框_监控改写保存目录");
const QString kPlaceholder = QStringLiteral("[文章内容]");
const QString kUsedFolder = QStringLiteral("原稿");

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
    const QString watched = QDir::cleanPath(QDir::fromNativeSeparators(form.text(kWatchedBox).trimmed()));
    const QString save = QDir::cleanPath(QDir::fromNativeSeparators(form.text(kSaveBox).trimmed()));
    if (watched.isEmpty() || watched == QLatin1String("."))
        return QStringLiteral("未设置监控文件夹，请先选择需要监控的目录");
    if (save.isEmpty() || save == QLatin1String(".")) return QStringLiteral("未设置保存文件夹，请先选择需要保存的目录");
    out->watched = resolved(watched);
    out->save = resolved(save);
    if (QDir(out->watched).isRoot() || QDir(out->save).isRoot())
        return QStringLiteral("监控文件夹和保存文件夹不能是根目录，请另选目录");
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
    if (services.value(QStringLiteral("text_provider"))
            .trimmed()
            .compare(QLatin1String("openai"), Qt::CaseInsensitive) == 0)
        return false;
    const qsizetype length =
        services.value(QStringLiteral("relay_url")).toUtf8().size() + qsizetype(sizeof("/ai_z?km=&u_t=")) - 1 +
        percentEncodedLength(services.value(QStringLiteral("service_key"))) + percentEncodedLength(prompt);
    return length > kRelayMaxUrlBytes;
}

QString randomLetters() {
    QString s;
    for (int i = 0; i < 6; ++i) s += QChar(u'a' + QRandomGenerator::global()->bounded(26));
    return s;
}

// Creates the file (never over an existing one) with the bytes; a half-written file is removed.
bool writeNewFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
    const bool ok = f.write(bytes) == bytes.size() && f.flush();
    f.close();
    if (!ok || f.error() != QFileDevice::NoError) {
        f.remove();
        return false;
    }
    return true;
}

// Files the article under folder; a taken name becomes "a（1）.txt", "a（2）.txt", ... Returns the
// new path, empty when the move failed for another reason.
QString fileArticle(const QString& article, const QString& folder) {
    const QFileInfo fi(article);
    const QString base = fi.completeBaseName();
    const QString ext = fi.suffix().isEmpty() ? QString() : QLatin1Char('.') + fi.suffix();
    for (int n = 0; n < 10000; ++n) {
        const QString target =
            folder + QLatin1Char('/') +
            (n == 0 ? fi.fileName() : base + QStringLiteral("（") + QString::number(n) + QStringLiteral("）") + ext);
        if (files::plainMove(article, target)) return target;
        if (!QFileInfo(target).exists() && !QFileInfo(target).isSymLink()) return {};
    }
    return {};
}

enum class Next { Article, EndPass, Stop };

class Monitor {
   public:
    Monitor(JobContext& ctx, const MonitorOptions& options) : ctx_(ctx), opt_(options) {}

    void run() {
        for (int pass = 1; opt_.maxPasses <= 0 || pass <= opt_.maxPasses; ++pass) {
            if (ctx_.stopped() || !runPass()) return;
        }
    }

   private:
    void log(const QString& line) { ctx_.log.append(line); }

    // One look at the watched tree; false when stopped.
    bool runPass() {
        Folders folders;
        QString problem = readFolders(ctx_.form, &folders);
        if (problem.isEmpty() && !textProviderConfigured(ctx_.app.services))
            problem = QStringLiteral("未配置AI文本服务，请在【服务设置】中填写后再监控");
        if (!problem.isEmpty()) {
            log(problem);
            return ctx_.wait(opt_.passPauseMs);
        }

        const QStringList articles = files::listFiles(folders.watched, QStringLiteral("*.txt"), true);
        remembered_.clear();
        for (int i = 1; i <= articles.size(); ++i) {
            if (ctx_.stopped()) return false;
            const QString& path = articles[i - 1];
            if (isOwnFile(path, folders) || unmovable_.contains(articleKey(path))) continue;
            log(QStringLiteral("开始执行") + task(i));
            const Next next = handle(i, path);
            if (next == Next::Stop) return false;
            if (next == Next::EndPass) break;
        }
        if (ctx_.stopped()) return false;
        log(QStringLiteral("继续监控文章"));
        return ctx_.wait(opt_.passPauseMs);
    }

    Next handle(int i, const QString& path) {
        QString article;
        QFile f(path);
        if (f.size() > kMaxArticleBytes) {
            log(task(i) + QStringLiteral("：文章太大（超过32MB），不做改写：") + QDir::toNativeSeparators(path));
            return Next::Article;
        }
        if (f.open(QIODevice::ReadOnly)) article = article::decode(f.readAll());
        f.close();
        if (article.trimmed().isEmpty()) {
            log(task(i) + QStringLiteral("：文章为空或无法读取，下一轮再试：") + QDir::toNativeSeparators(path));
            return Next::Article;
        }

        // Template and folders are read again for every article, so edits apply from the next one.
        const QString tmpl = ctx_.form.text(kPromptBox);
        if (!tmpl.contains(kPlaceholder)) {
            log(QStringLiteral("提示词中没有[文章内容]，请在提示词里写上[文章内容]"));
            return Next::EndPass;
        }
        const QString prompt = text::MultiReplace(tmpl, {{kPlaceholder, article}});
        if (tooLongForRelay(ctx_.app.services, prompt)) {
            log(task(i) +
                QStringLiteral("：文章太长，超出AI中转接口的地址长度限制（%1字节），请缩短文章或改用OpenAI兼容接口：")
                    .arg(kRelayMaxUrlBytes) +
                QDir::toNativeSeparators(path));
            return Next::Article;
        }

        if (!ctx_.wait(opt_.promptPauseMs)) return Next::Stop;
        const QString answer = askText(ctx_.app.services, prompt, &ctx_.stop);
        if (ctx_.stopped()) return Next::Stop;
        JsonTable json;
        json.loadJson(answer);
        QString output = json.getText(QStringLiteral("data"));
        output.remove(QLatin1Char('*'));
        output = output.trimmed();
        if (output.isEmpty()) {
            log(task(i) + QStringLiteral("：AI改写失败，文章留在监控文件夹，下一轮再试"));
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
        QString target = folders.save + QLatin1Char('/') + base + QStringLiteral(".txt");
        if (QFileInfo(target).exists() || QFileInfo(target).isSymLink()) {
            const QString letters = opt_.suffixLetters ? opt_.suffixLetters() : randomLetters();
            target = folders.save + QLatin1Char('/') + base + QLatin1Char('_') + letters + QStringLiteral(".txt");
        }
        if (!writeNewFile(target, text::toGb18030(output))) {
            log(task(i) + QStringLiteral("：保存改写结果失败：") + QDir::toNativeSeparators(target) +
                QStringLiteral("，文章留在监控文件夹"));
            return Next::Article;
        }
        remembered_ = output;

        const QString used =
            folders.save + QLatin1Char('/') + kUsedFolder + QLatin1Char('/') + QFileInfo(path).absoluteDir().dirName();
        const QString filed = QDir().mkpath(used) ? fileArticle(path, used) : QString();
        if (filed.isEmpty()) {
            // Left where it is, it would be rewritten again on every pass.
            unmovable_.insert(articleKey(path));
            log(task(i) + QStringLiteral("：原稿移动失败，本次监控不再处理这篇文章：") + QDir::toNativeSeparators(path));
        } else if (QFileInfo(filed).fileName() != QFileInfo(path).fileName()) {
            log(task(i) + QStringLiteral("：原稿目录中已有同名文章，原稿保存为：") + QDir::toNativeSeparators(filed));
        }

        if (!ctx_.wait(opt_.articlePauseMs)) return Next::Stop;
        return Next::Article;
    }

    JobContext& ctx_;
    const MonitorOptions& opt_;
    QString remembered_;       // the last output of this pass
    QSet<QString> unmovable_;  // rewritten but could not be filed
};

}  // namespace

void runMonitor(JobContext& ctx, const MonitorOptions& options) {
    Monitor(ctx, options).run();
}

void monitorJob(JobContext& ctx) {
    runMonitor(ctx, MonitorOptions{});
}

void registerMonitorJobs(JobRegistry& r) {
    r.add(JobSpec{
        .name = QStringLiteral("monitor"),
        .window = QStringLiteral("main"),
        .button = QStringLiteral("按钮_监控改写"),
        .startCaption = QStringLiteral("开始监控"),
        .toggle = true,
        .run = monitorJob,
        .description = QStringLiteral("监控文件夹里的txt文章，AI改写后保存，原稿移到保存文件夹的【原稿】目录")});
}
