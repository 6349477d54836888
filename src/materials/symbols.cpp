#include "materials/symbols.h"

#include <QFileInfo>
#include <QStringEncoder>
#include <bitset>
#include <memory>
#include <vector>

#include "files/files.h"
#include "shell/job.h"
#include "shell/runlog.h"

namespace {

// One bit per BMP code point; nothing outside the BMP is in GBK.
using BmpSet = std::bitset<0x10000>;

bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

// Windows code page 936 as ICU knows it, when Qt was built with ICU: the exact repertoire that
// GBK-only software can show. An unmappable character comes out as "?" (or nothing).
bool fillFromGbk(BmpSet& set) {
    QStringEncoder gbk("GBK");
    if (!gbk.isValid()) return false;
    for (char32_t u = 0; u < 0x10000; ++u) {
        if (u >= 0xD800 && u < 0xE000) continue;
        const QChar c{char16_t(u)};
        const QByteArray b = gbk.encode(QStringView(&c, 1));
        if (!b.isEmpty() && b.size() <= 2 && !(b.size() == 1 && b[0] == '?' && u != u'?')) set.set(u);
    }
    return true;
}

// Without ICU: GB18030 encodes every character, so only its one- and two-byte codes (those laid out as
// GBK's: lead 0x81-0xFE, trail 0x40-0xFE but 0x7F) count.
void fillFromGb18030(BmpSet& set) {
    QStringEncoder gb("GB18030");
    for (char32_t u = 0; u < 0x10000; ++u) {
        if (u >= 0xD800 && u < 0xE000) continue;
        const QChar c{char16_t(u)};
        gb.resetState();
        const QByteArray b = gb.encode(QStringView(&c, 1));
        const auto byte = [&](int i) { return uchar(b[i]); };
        if ((b.size() == 1 && byte(0) < 0x80) || (b.size() == 2 && byte(0) >= 0x81 && byte(0) <= 0xFE &&
                                                  byte(1) >= 0x40 && byte(1) <= 0xFE && byte(1) != 0x7F))
            set.set(u);
    }
}

constexpr uint kZeroWidthJoiner = 0x200D;

// Marks that only dress the character before them: variation selectors and skin-tone modifiers.
bool isModifier(uint c) {
    return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1F3FB && c <= 0x1F3FF);
}

// The index of the character on one side of the joiner at i, its modifiers passed over; -1 when none.
qsizetype neighbour(const QList<uint>& cps, qsizetype i, int step) {
    for (qsizetype j = i + step; j >= 0 && j < cps.size(); j += step)
        if (!isModifier(cps[j])) return cps[j] == kZeroWidthJoiner ? -1 : j;
    return -1;
}

const BmpSet& gbkSet() {
    static const std::unique_ptr<BmpSet> set = [] {
        auto s = std::make_unique<BmpSet>();
        if (!fillFromGbk(*s)) fillFromGb18030(*s);
        return s;
    }();
    return *set;
}

}  // namespace

namespace symbols {

bool inGbk(char32_t c) {
    return c < 0x10000 && gbkSet().test(c);
}

QString stripSpecial(const QString& name) {
    const QList<uint> cps = name.toUcs4();
    const qsizetype n = cps.size();
    std::vector<bool> keep(static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i) keep[i] = inGbk(cps[i]) && !isControl(cps[i]);
    // A GBK sign joined to a pictograph (the ♀ of a running woman) is part of that emoji, not text.
    for (bool changed = true; changed;) {
        changed = false;
        for (qsizetype i = 0; i < n; ++i) {
            if (cps[i] != kZeroWidthJoiner) continue;
            const qsizetype left = neighbour(cps, i, -1), right = neighbour(cps, i, +1);
            if (left < 0 || right < 0 || keep[left] == keep[right]) continue;
            keep[left] = keep[right] = false;
            changed = true;
        }
    }
    QString out;
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        if (keep[i]) out += QChar(char16_t(cps[i]));
    return out;
}

journal::Plan planClean(const QString& folder, LogSink& log, journal::PlannedNames& names, const StopToken* stop,
                        int* refused) {
    journal::Plan plan;
    QStringList notUtf8;
    const QStringList list = files::listFiles(folder, QStringLiteral("*.*"), false, &notUtf8);
    for (const QString& f : notUtf8) log.append(files::notUtf8Line(f));
    for (const QString& path : list) {
        if (stop && stop->stopRequested()) break;
        const QString name = files::fileName(path, true);
        const QString clean = stripSpecial(name);
        if (clean == name) continue;
        // A name that keeps only its extension (or blanks) would no longer say what the file is, one
        // that would start with a dot would hide the file, and "." or ".." name folders, not files.
        const QString base = files::fileName(clean);
        const QString target = QFileInfo(path).absolutePath() + u'/' + clean;
        QString refusal, status = journal::kBadName;
        if (clean == u"." || clean == u"..") {
            refusal = QStringLiteral("，删除后的文件名不可用：") + clean;
        } else if (base.trimmed().isEmpty()) {
            refusal = QStringLiteral("，删除后文件名为空");
        } else if (clean.startsWith(u'.') && !name.startsWith(u'.')) {
            refusal = QStringLiteral("，删除后会成为隐藏文件");
        } else if (names.taken(target)) {
            refusal = QStringLiteral("，新文件名已被占用：") + clean;
            status = journal::kNameTaken;
        }
        if (!refusal.isEmpty()) {
            log.append(QStringLiteral("无法删除特殊符号：") + name + refusal);
            if (refused) ++*refused;
            // Said now, as the run says it; the preview still lists the file with its reason.
            plan << journal::skipped({journal::Kind::Move, path, target}, status);
            continue;
        }
        names.move(path, target);
        journal::Action a{.step = {journal::Kind::Move, path, target}};
        a.doneLine = QStringLiteral("删除特殊符号：") + name + QStringLiteral(" -> ") + clean;
        a.failLine = [name](const QString&) { return QStringLiteral("无法删除特殊符号：") + name + QStringLiteral("，改名失败"); };
        plan << a;
    }
    return plan;
}

CleanReport cleanFolder(const QString& folder, LogSink& log, const StopToken* stop) {
    CleanReport report;
    journal::PlannedNames names;
    const journal::Plan plan = planClean(folder, log, names, stop, &report.failed);
    for (const journal::Action& a : plan) {
        if (stop && stop->stopRequested()) break;
        if (!a.hasStep) continue;
        if (files::plainMove(a.step.path, a.step.other)) {
            log.append(a.doneLine);
            ++report.renamed;
        } else {
            log.append(a.failLine({}));
            ++report.failed;
        }
    }
    return report;
}

}  // namespace symbols
