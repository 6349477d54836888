/*
 * Finds pictures and clips in a folder that look alike, shows them in groups with one file marked
 * to keep, and moves the others into a subfolder. search lists the files, takes their prints from
 * the cache or reads them on several threads, matches pictures and clips separately and ranks each
 * group. The page's list links the two jobs: findJob fills it, and planMove reads it back as text,
 * so changed marks count, and searches first when it is empty. Planning moves nothing; carryMove
 * hands the plan to the journal. The frame reader is shared by the process and guarded by a mutex.
 */
#include "similar/similar.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "files/files.h"
#include "files/material.h"
#include "platform/cores.h"
#include "shell/appcontext.h"
#include "shell/control_rows.h"
#include "shell/job.h"
#include "shell/jobprogress.h"
#include "shell/jobsummary.h"
#include "shell/runlog.h"
#include "similar/grouping.h"
#include "similar/print_cache.h"

namespace similar {
namespace {
const QString kPicturePatterns = QStringLiteral("*.jpg|*.jpeg|*.png|*.bmp|*.webp|*.gif");
const QString kClipPatterns = QStringLiteral("*.mp4|*.mov|*.mkv|*.ts|*.flv|*.webm");
constexpr int kProgressMs = 250;

std::mutex readerMutex;
// Call with readerMutex held; the reader is made on first use.
FrameReader& currentReader() {
    static FrameReader reader = defaultReader();
    return reader;
}
// Returns a copy, so a search keeps the reader it began with when setFrameReader swaps the shared
// one.
FrameReader frameReader() {
    std::lock_guard lock(readerMutex);
    return currentReader();
}

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString durationText(double s) {
    // Written this way round to catch NaN as well as zero and the -1 that pictures carry. Minutes
    // are not turned into hours: 75.6 gives 1:16 and 3725 gives 62:05.
    if (!(s > 0)) return {};
    const qint64 whole = qint64(s + 0.5);
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QChar(u'0'));
}

QString bytesText(qint64 b) {
    return QLocale::c().formattedDataSize(b, 1, QLocale::DataSizeTraditionalFormat);
}

int checkedLevel(const Form& form) {
    // Ordered from strict to loose; the position is the level that indexes the tables of
    // levelName, pictureLimits and clipThreshold, so all four must keep one order.
    const QString radios[kLevels] = {kStrictRadio, kCloseRadio, kMiddleRadio, kWideRadio, kLooseRadio};
    for (int i = 0; i < kLevels; ++i)
        if (form.checked(radios[i])) return i;
    return kDefaultLevel;
}

// The numbers are those search expects as kind: 0 pictures, 1 clips, 2 both.
int checkedKind(const Form& form) {
    if (form.checked(kPicturesRadio)) return 0;
    if (form.checked(kClipsRadio)) return 1;
    return 2;
}

// One file on its way from the listing to the groups. clip says which of the two prints is in use.
// read is set once the file has a print or a problem, and a file with a problem takes no part in
// the comparison.
struct Item {
    QString path;
    bool clip = false;
    qint64 bytes = 0;
    qint64 modified = 0;
    PicturePrint picture;
    ClipPrint video;
    bool read = false;
    QString problem;
};

// Fills the prints of the items from the cache or by reading them, on every core this process may use.
// False when stopped.
bool readPrints(JobContext& ctx, std::vector<Item>& items, PrintCache& cache, const FrameReader& reader,
                int* fromCache) {
    std::vector<size_t> todo;
    int& cached = *fromCache;
    cached = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        Item& it = items[i];
        const CacheEntry* e = cache.find(it.path, it.bytes, it.modified);
        const quint8 kind = it.clip ? 2 : 1;
        // A stored problem counts as a result too, so an unreadable file is not tried again until
        // its size or time changes. An entry of the other kind, or one whose print does not
        // decode, is read anew.
        if (e && e->kind == kind &&
            (!e->problem.isEmpty() ||
             (it.clip ? decodeClipPrint(e->print, &it.video) : decodePrint(e->print, &it.picture)))) {
            it.problem = e->problem;
            it.read = true;
            ++cached;
            if (!it.problem.isEmpty())
                ctx.log.append(QStringLiteral("跳过无法读取的文件：") + native(it.path) + QStringLiteral("（") +
                               it.problem + u'）');
            continue;
        }
        todo.push_back(i);
    }
    const qsizetype total = qsizetype(todo.size());
    if (ctx.summary) ctx.summary->done(cached);
    if (total == 0) return !ctx.stopped();
    // The bar counts the files still to read: those of the cache take no time.
    JobProgress progress(ctx, kProgressBar, total);
    std::atomic<qsizetype> next{0}, done{0};
    auto work = [&] {
        for (;;) {
            if (ctx.stopped()) return;
            const qsizetype k = next.fetch_add(1);
            if (k >= total) return;
            Item& it = items[todo[size_t(k)]];
            if (it.clip)
                it.video = printClip(it.path, reader, &ctx.stop, &it.problem);
            else
                it.picture = printPicture(it.path, &it.problem, &ctx.stop);
            if (ctx.stopped()) return;  // a clip cut short by the stop is not kept
            it.read = true;
            if (!it.problem.isEmpty())
                ctx.log.append(QStringLiteral("跳过无法读取的文件：") + native(it.path) + QStringLiteral("（") +
                               it.problem + u'）');
            if (ctx.summary) ctx.summary->done();
            ++done;
        }
    };
    // No more threads than files, since a further one would find nothing to take.
    const int threads = int(std::min<qsizetype>(platform::usableCores(), total));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(work);
    for (;;) {
        const qsizetype d = done.load();
        QString text = QStringLiteral("正在读取：%1/%2").arg(d + cached).arg(qsizetype(items.size()));
        if (cached) text += QStringLiteral("（%1个来自缓存）").arg(cached);
        ctx.form.setText(kStatusLabel, text);
        progress.at(d);
        // A worker that runs out of files has taken one number past the end: with 10 files and 4
        // threads next stands at 14 once the last has left.
        if (d >= total || ctx.stopped() || next.load() >= total + threads) break;
        if (!ctx.stop.wait(kProgressMs) && ctx.stopped()) break;
    }
    for (std::thread& t : pool) t.join();
    if (!ctx.stopped()) progress.finish();
    // The cache has no lock, so it is filled here, after the join, by one thread. After a stop
    // this still keeps the files that were finished; those with read unset are passed over.
    for (size_t i : todo) {
        const Item& it = items[i];
        if (!it.read) continue;
        CacheEntry e{.size = it.bytes, .modified = it.modified, .kind = quint8(it.clip ? 2 : 1), .problem = it.problem};
        if (it.problem.isEmpty()) e.print = it.clip ? encodeClipPrint(it.video) : encodePrint(it.picture);
        cache.put(it.path, std::move(e));
    }
    return !ctx.stopped();
}

// The kept one first: the largest picture, then the longest, then the largest file.
bool keepsBefore(const Found& a, const Found& b) {
    // Widened before multiplying: 60000 x 40000 is 2.4 billion, more than a 32-bit int holds.
    const qint64 pa = qint64(a.size.width()) * a.size.height(), pb = qint64(b.size.width()) * b.size.height();
    if (pa != pb) return pa > pb;
    if (a.duration != b.duration) return a.duration > b.duration;
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    // The path settles what is left equal, so the choice does not depend on the order of the
    // listing.
    return files::naturalCompare(a.path, b.path) < 0;
}

// The pairs number the files by their place in members, so both must come from the same list. Two
// more levels follow: g holds places in members, and order holds places in g. With g = {2, 5, 7}
// and order = {1, 0, 2} the kept file is members[5].
void addGroups(Groups& out, const std::vector<Item*>& members, const std::vector<Pair>& pairs) {
    for (const std::vector<int>& g : groupsOf(int(members.size()), pairs)) {
        QList<Found> group;
        for (int i : g) {
            const Item& it = *members[size_t(i)];
            group << Found{.path = it.path,
                           .clip = it.clip,
                           .size = it.clip ? it.video.size : it.picture.size,
                           .duration = it.clip ? it.video.duration : -1,
                           .bytes = it.bytes};
        }
        std::vector<int> order(size_t(group.size()));
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](int x, int y) { return keepsBefore(group[x], group[y]); });
        QList<Found> sorted;
        for (int k : order) sorted << group[k];
        sorted[0].keep = true;
        // How alike each is to the kept one; through another member when not directly (a chain).
        const Item& kept = *members[size_t(g[size_t(order[0])])];
        for (int k = 0; k < sorted.size(); ++k) {
            const Item& it = *members[size_t(g[size_t(order[size_t(k)])])];
            // As a share of the bits compared: 64 per frame of a clip, 128 per picture.
            const int bits = it.clip ? 64 : 128;
            int d = it.clip ? clipDistance(it.video, kept.video, 64) : printDistance(it.picture, kept.picture);
            // More than the bits compared means the two share no usable window or frame. The
            // closest pair this file was found in stands in: if B matches both A and C but C
            // cannot be compared with the kept A, C shows its distance to B.
            if (d > bits) {
                d = kNoMatch;
                for (const Pair& p : pairs)
                    if (members[size_t(p.a)] == &it || members[size_t(p.b)] == &it) d = std::min(d, p.distance);
            }
            // Rounded down, so a file that is not kept shows 100 just for distance 0: 16 of 128
            // bits off gives 87, and so does 8 of 64. Capping d at bits keeps the result from
            // going below 0.
            sorted[k].similarity = k == 0 ? 100 : 100 * (bits - std::min(d, bits)) / bits;
        }
        out << sorted;
    }
}

bool isKeepMark(const QString& cell) {
    // Whatever is not in this list, an empty cell included, marks the file to be moved.
    static const QStringList marks = {kKeep,
                                      QStringLiteral("是"),
                                      QStringLiteral("真"),
                                      QStringLiteral("√"),
                                      QStringLiteral("✓"),
                                      QStringLiteral("1"),
                                      QStringLiteral("y"),
                                      QStringLiteral("yes"),
                                      QStringLiteral("keep"),
                                      QStringLiteral("true")};
    return marks.contains(cell.trimmed(), Qt::CaseInsensitive);
}

// The list's rows, or the lines given for it (zelvor-cli --set-file): cells split at tabs.
QList<QStringList> listRows(const Form& form) {
    // Rows win over text; the text is read when there are none. Splitting keeps empty cells, so
    // the columns stay in place.
    QList<QStringList> rows = form.rows(kList);
    if (!rows.isEmpty()) return rows;
    for (QString line : form.text(kList).split(u'\n')) {
        if (line.endsWith(u'\r')) line.chop(1);
        if (!line.trimmed().isEmpty()) rows << line.split(u'\t');
    }
    return rows;
}

void showGroups(JobContext& ctx, const Groups& groups, const QString& folder) {
    ctx.form.clearRows(kList);
    for (const QStringList& row : rowsOf(groups, folder)) ctx.form.addRow(kList, row);
    // The rows hold relative paths, so planMove needs this tag to tell which folder they belong
    // to.
    ctx.form.setTag(kList, folder);
}

// A free name in the duplicate folder: the same, else "name (2).ext", "name (3).ext", ...
QString freeTarget(const QString& wanted, const journal::PlannedNames& names) {
    if (!names.taken(wanted)) return wanted;
    const QFileInfo f(wanted);
    const QString ext = files::extension(wanted), base = files::fileName(wanted);
    // Tries the numbers 2 to 999; after that the empty result makes planMove skip the file.
    for (int n = 2; n < 1000; ++n) {
        const QString t = f.absolutePath() + u'/' + base + QStringLiteral(" (%1)").arg(n) + ext;
        if (!names.taken(t)) return t;
    }
    return {};
}

// Runs the search of the page's settings and shows it; false when it did not finish.
bool runSearch(JobContext& ctx, const QString& folder) {
    const Groups groups = search(ctx, folder, checkedKind(ctx.form), checkedLevel(ctx.form), frameReader());
    // A stopped search returns no groups; showing them would look like a search that found
    // nothing.
    if (ctx.stopped()) return false;
    showGroups(ctx, groups, folder);
    return true;
}

QString checkedFolder(JobContext& ctx) {
    return files::materialFolder(ctx, kFolderBox);
}
}  // namespace

QString levelName(int level) {
    static const QStringList names = {QStringLiteral("严格"), QStringLiteral("较严"), QStringLiteral("适中"),
                                      QStringLiteral("较宽"), QStringLiteral("宽松")};
    return names.value(std::clamp(level, 0, kLevels - 1));
}

Limits pictureLimits(int level) {
    // Coarse limit first, then the limit over all 128 bits. Level 2 allows 12 and 20, so files
    // matched directly show at least 84 % similarity. The coarse value is also the radius of the
    // index, so raising it makes near() look up more chunk values.
    static constexpr Limits t[kLevels] = {{6, 14}, {9, 17}, {12, 20}, {13, 26}, {14, 32}};
    return t[std::clamp(level, 0, kLevels - 1)];
}

int clipThreshold(int level) {
    // Out of 64 bits per frame, in the same order of levels; 14 corresponds to 78 %.
    static constexpr int t[kLevels] = {8, 11, 14, 16, 18};
    return t[std::clamp(level, 0, kLevels - 1)];
}

ControlTable pageControls() {
    using namespace rows;
    const QString kind = QStringLiteral("similar-kind"), level = QStringLiteral("similar-level");
    // The headings of the list follow the order of the cells in rowsOf, and planMove picks cells
    // by column, so a column added or moved here must change there too.
    return {group(kGroup, QStringLiteral("查找内容相似的图片和视频（含子目录）")),
            labelled(edit(kFolderBox), QStringLiteral("素材目录：")),
            button(kBrowseButton, QStringLiteral("浏览")),
            radio(kPicturesRadio, QStringLiteral("图片"), kind),
            radio(kClipsRadio, QStringLiteral("视频"), kind),
            radio(kBothRadio, QStringLiteral("全部"), kind, true),
            radio(kStrictRadio, QStringLiteral("严格"), level),
            radio(kCloseRadio, QStringLiteral("较严"), level),
            radio(kMiddleRadio, QStringLiteral("适中（推荐）"), level, true),
            radio(kWideRadio, QStringLiteral("较宽"), level),
            radio(kLooseRadio, QStringLiteral("宽松"), level),
            button(kFindButton, QStringLiteral("开始查找")),
            button(kMoveButton, QStringLiteral("移动重复项")),
            label(kStatusLabel, QString()),
            progress(kProgressBar),
            labelled(reportList(kList, {QStringLiteral("组"), QStringLiteral("文件"), kKeep, QStringLiteral("相似度"),
                                        QStringLiteral("分辨率"), QStringLiteral("时长"), QStringLiteral("大小")}),
                     QStringLiteral("查找结果（每行：组、文件、保留/移动、相似度…，制表符分隔）"))};
}

Groups search(JobContext& ctx, const QString& folder, int kind, int level, const FrameReader& reader) {
    // With the closing slash a folder whose name merely begins like the duplicate folder's is
    // still searched.
    const QString set = folder + u'/' + kDuplicateFolder + u'/';
    std::vector<Item> items;
    auto add = [&](const QString& patterns, bool clip) {
        for (const QString& path : files::listMaterial(ctx, folder, patterns, true)) {
            if (path.startsWith(set)) continue;  // what an earlier move set aside is not searched again
            const QFileInfo info(path);
            items.push_back({.path = path,
                             .clip = clip,
                             .bytes = info.size(),
                             .modified = info.lastModified().toMSecsSinceEpoch()});
        }
    };
    if (kind != 1) add(kPicturePatterns, false);
    if (kind != 0) add(kClipPatterns, true);
    const int pictures = int(std::count_if(items.begin(), items.end(), [](const Item& i) { return !i.clip; }));
    if (ctx.summary) ctx.summary->setTotal(qsizetype(items.size()));
    if (items.empty()) {
        const QString why = QStringLiteral("素材目录里没有图片或视频：") + native(folder);
        if (ctx.summary)
            ctx.summary->fail(why);
        else
            ctx.log.append(why);
        ctx.form.setText(kStatusLabel, QStringLiteral("没有可查找的图片或视频"));
        return {};
    }
    ctx.log.append(QStringLiteral("开始查找相似素材：%1（图片%2个，视频%3个，相似度：%4）")
                       .arg(native(folder))
                       .arg(pictures)
                       .arg(qsizetype(items.size()) - pictures)
                       .arg(levelName(level)));

    PrintCache cache;
    // Without a data root the path stays empty: nothing is loaded or saved, and the cache lasts
    // for this search.
    const QString cachePath = ctx.app.dataRoot.isEmpty() ? QString() : PrintCache::pathFor(ctx.app.dataRoot);
    // A cache that cannot be loaded does not end the search: the table is empty then and the files
    // are read again.
    if (QString why; !cachePath.isEmpty() && !cache.load(cachePath, &why))
        ctx.log.append(QStringLiteral("相似素材指纹缓存已损坏（") + why + QStringLiteral("），已重新建立：") +
                       native(cachePath));
    int cached = 0;
    const bool finished = readPrints(ctx, items, cache, reader, &cached);
    if (!cachePath.isEmpty()) {
        if (finished) {
            QSet<QString> seen;
            // Unreadable files are entered too, so that their stored problems outlive the
            // clean-up.
            for (const Item& it : items) seen.insert(it.path);
            // Only files of the kinds searched were seen; the others stay cached.
            if (kind == 2) cache.keepOnly(folder, seen);
        }
        // This also runs after a stop, so the next search can use the prints finished so far. An
        // unchanged cache is not written.
        if (QString why; cache.changed() && !cache.save(cachePath, &why))
            ctx.log.append(QStringLiteral("相似素材指纹缓存无法保存（") + why + QStringLiteral("）：") +
                           native(cachePath));
    }
    if (!finished) {
        ctx.form.setText(kStatusLabel, QStringLiteral("已停止"));
        return {};
    }

    ctx.log.append(QStringLiteral("已读取%1个文件的指纹，其中%2个来自缓存（未改动的文件不再读取）")
                       .arg(qsizetype(items.size()))
                       .arg(cached));
    ctx.form.setText(kStatusLabel, QStringLiteral("正在比较…"));
    // Pointers into items, which must not grow from here on. The print lists below are filled in
    // the same order, so a pair's numbers fit both.
    std::vector<Item*> pics, clips;
    for (Item& it : items) {
        if (!it.problem.isEmpty()) continue;
        (it.clip ? clips : pics).push_back(&it);
    }
    std::vector<PicturePrint> pp;
    for (Item* it : pics) pp.push_back(it->picture);
    std::vector<ClipPrint> cp;
    for (Item* it : clips) cp.push_back(it->video);
    Groups groups;
    addGroups(groups, pics, matchPictures(pp, pictureLimits(level), platform::usableCores(), &ctx.stop));
    addGroups(groups, clips, matchClips(cp, clipThreshold(level), platform::usableCores(), &ctx.stop));
    // Matching that was stopped returns the pairs found so far; groups made from them could be
    // incomplete, so they are dropped.
    if (ctx.stopped()) {
        ctx.form.setText(kStatusLabel, QStringLiteral("已停止"));
        return {};
    }
    // addGroups puts the kept file first and a group has at least two files, so first() exists and
    // the groups are ordered by their kept files.
    std::sort(groups.begin(), groups.end(), [](const QList<Found>& a, const QList<Found>& b) {
        return files::naturalCompare(a.first().path, b.first().path) < 0;
    });
    int duplicates = 0;
    // One file of each group stays, so a group of four counts three.
    for (const auto& g : groups) duplicates += int(g.size()) - 1;
    const int skipped =
        int(std::count_if(items.begin(), items.end(), [](const Item& i) { return !i.problem.isEmpty(); }));
    QString last = QStringLiteral("查找完成：%1个文件中找到%2组相似素材，可移动%3个重复项")
                       .arg(qsizetype(items.size()))
                       .arg(qsizetype(groups.size()))
                       .arg(duplicates);
    if (skipped) last += QStringLiteral("，跳过%1个无法读取的文件").arg(skipped);
    if (ctx.summary)
        ctx.summary->finishWith(last);
    else
        ctx.log.append(last);
    ctx.form.setText(kStatusLabel,
                     QStringLiteral("完成：%1组，%2个重复项").arg(qsizetype(groups.size())).arg(duplicates));
    return groups;
}

QList<QStringList> rowsOf(const Groups& groups, const QString& folder) {
    // Paths are shown relative to the searched folder; planMove puts the same folder in front
    // again.
    const QDir dir(folder);
    QList<QStringList> rows;
    for (int g = 0; g < groups.size(); ++g)
        for (const Found& f : groups[g]) {
            const QString similarity = f.keep ? QStringLiteral("—") : QStringLiteral("%1%").arg(f.similarity);
            rows << QStringList{QString::number(g + 1),
                                native(dir.relativeFilePath(f.path)),
                                f.keep ? kKeep : kMove,
                                similarity,
                                f.size.isValid() && !f.size.isEmpty()
                                    ? QStringLiteral("%1x%2").arg(f.size.width()).arg(f.size.height())
                                    : QString(),
                                durationText(f.duration),
                                bytesText(f.bytes)};
        }
    return rows;
}

journal::Planned planMove(JobContext& ctx) {
    const QString folder = checkedFolder(ctx);
    if (folder.isEmpty()) return {};
    const QString searched = ctx.form.tag(kList);
    // The same relative names under another folder could be different files, so rows found
    // elsewhere are refused instead of being resolved against this one.
    if (!searched.isEmpty() && searched != folder && !ctx.form.rows(kList).isEmpty()) {
        ctx.refuse(QStringLiteral("列表是在另一个目录中查找的结果，请重新查找：") + native(searched));
        return {};
    }
    if (listRows(ctx.form).isEmpty()) {
        ctx.log.append(QStringLiteral("列表中没有查找结果，先查找相似素材"));
        // The search says what it found in its own line; the run's summary is the move's.
        JobSummary* moves = std::exchange(ctx.summary, nullptr);
        const bool searched = runSearch(ctx, folder);
        // Put back before the result is looked at, so the caller has its own summary again after a
        // stopped search too.
        ctx.summary = moves;
        if (!searched) return {};
    }
    const QString inside = folder + u'/';
    const QString target = folder + u'/' + kDuplicateFolder;
    // QHash keeps no order, so this list remembers in which order the groups first appeared. Rows
    // of one group need not be neighbours.
    QList<QString> order;
    QHash<QString, QList<std::pair<QString, bool>>> groups;  // group -> (path, kept)
    for (const QStringList& row : listRows(ctx.form)) {
        const QString group = row.value(GroupColumn).trimmed();
        const QString rel = row.value(FileColumn).trimmed();
        if (group.isEmpty() || rel.isEmpty()) continue;
        // Cleaning resolves the dots before the check: under /m the cell ../x.jpg becomes /x.jpg
        // and is skipped, while a/../b.jpg becomes /m/b.jpg and stays. A skipped row does not
        // count as its group's kept file either.
        const QString path = QDir::cleanPath(inside + QDir::fromNativeSeparators(rel));
        if (!path.startsWith(inside) || path.startsWith(target + u'/')) {
            ctx.log.append(QStringLiteral("不在素材目录中，跳过：") + rel);
            continue;
        }
        if (!groups.contains(group)) order << group;
        groups[group] << std::pair{path, isKeepMark(row.value(KeepColumn))};
    }
    journal::Planned p{.ready = true, .folders = {folder}};
    journal::PlannedNames names;
    QStringList targets;
    for (const QString& g : order) {
        const auto& members = groups[g];
        QStringList kept;
        for (const auto& [path, keep] : members)
            if (keep) kept << path;
        // A group left whole: its line, and each file it would have moved listed with the reason.
        const auto leaveGroup = [&](const QString& line, const QString& status) {
            p.plan << journal::lineOnly(line);
            for (const auto& [path, keep] : members)
                if (!keep) p.plan << journal::skipped({journal::Kind::Move, path, {}}, status);
        };
        // Without a mark every file of the group would be moved and none would stay in its place.
        if (kept.isEmpty()) {
            leaveGroup(QStringLiteral("第%1组没有标记保留的文件，不移动").arg(g), QStringLiteral("本组没有标记保留"));
            continue;
        }
        // The disk is asked, since the list may be old: if the kept file is gone, a file to be
        // moved may be the last copy. One missing file among several kept ones is enough to leave
        // the group alone.
        const auto gone =
            std::find_if(kept.begin(), kept.end(), [](const QString& k) { return !files::isRegularFile(k); });
        if (gone != kept.end()) {
            leaveGroup(QStringLiteral("第%1组要保留的文件已不在：%2，不移动").arg(g, native(*gone)),
                       QStringLiteral("本组要保留的文件已不在"));
            continue;
        }
        for (const auto& [path, keep] : members) {
            if (keep) continue;
            // A stop drops the whole plan, so half a list is not carried out.
            if (ctx.stopped()) return {};
            if (!files::isRegularFile(path)) {
                p.plan << journal::skipped({journal::Kind::Move, path, {}}, journal::kFileGone,
                                           QStringLiteral("文件已不在，跳过：") + native(path));
                continue;
            }
            // The path below the folder is kept: a/b.jpg goes to a/b.jpg inside the duplicate
            // folder, so files of the same name from different subfolders stay apart.
            const QString to = freeTarget(target + u'/' + path.mid(inside.size()), names);
            if (to.isEmpty()) {
                p.plan << journal::skipped({journal::Kind::Move, path, {}}, journal::kNameTaken,
                                           QStringLiteral("重复文件中同名文件过多，跳过：") + native(path));
                continue;
            }
            // Nothing has moved on disk yet, so the planned names are recorded for the files that
            // follow.
            names.move(path, to);
            targets << to;
            journal::Action a{.step = {journal::Kind::Move, path, to}};
            a.makeFolder = true;
            a.doneLine = QStringLiteral("移动重复项：") + native(path) + QStringLiteral(" -> ") + native(to);
            // The path is copied into the callback, because groups, which holds it, is gone once
            // planMove has returned.
            a.failLine = [from = path](const QString& why) {
                return QStringLiteral("移动失败：") + native(from) + QStringLiteral("（") + why + u'）';
            };
            p.plan << a;
        }
    }
    journal::Action last;
    last.hasStep = false;
    // This entry has no file step and closes the run. Its callback holds copies of the targets and
    // looks for them on disk: with five planned and four there, it reports four moved and one not.
    last.first = [targets, target](JobContext& c) {
        const qsizetype moved =
            std::count_if(targets.begin(), targets.end(), [](const QString& t) { return files::isTaken(t); });
        QString line = QStringLiteral("移动完成：%1个重复项已移到 %2").arg(moved).arg(native(target));
        if (moved < targets.size()) line += QStringLiteral("，%1个未移动").arg(targets.size() - moved);
        if (c.summary)
            c.summary->finishWith(line);  // the line a run of moves ends on
        else
            c.log.append(line);
    };
    p.plan << last;
    return p;
}

void findJob(JobContext& ctx) {
    // The run's counts are the files whose prints were read; the last line is the search's own.
    JobSummary summary(ctx, QStringLiteral("查找相似素材"));
    summary.words(QStringLiteral("已读取"), {}, {});
    const QString folder = checkedFolder(ctx);
    if (folder.isEmpty()) return;
    ctx.form.clearRows(kList);
    // The text goes as well as the rows; listRows would otherwise fall back to it when a search
    // finds nothing, and a move would act on old lines.
    ctx.form.setText(kList, QString());
    runSearch(ctx, folder);
}

void carryMove(JobContext& ctx, const journal::Planned& planned, const journal::Sighting* seen) {
    std::optional<JobSummary> own;
    // own lives until this function returns, so a summary placed in it covers the whole execution.
    JobSummary::of(ctx, own, QStringLiteral("移动重复项"));
    if (!planned.ready) return;
    journal::execute(ctx, QStringLiteral("similar-move"), planned, 0, seen);
}

// The summary is made before planning, which may say why the run can do nothing.
void moveJob(JobContext& ctx) {
    JobSummary summary(ctx, QStringLiteral("移动重复项"));
    carryMove(ctx, planMove(ctx), nullptr);
}

QStringList resultLines(const Form& form) {
    QStringList out;
    // Joined with tabs, the form listRows splits again when lines are given as text.
    for (const QStringList& row : form.rows(kList)) out << row.join(u'\t');
    return out;
}

void setFrameReader(FrameReader reader) {
    std::lock_guard lock(readerMutex);
    // An empty reader restores the default one. A search already running is not affected, as it
    // holds its own copy.
    currentReader() = reader ? std::move(reader) : defaultReader();
}

}  // namespace similar
