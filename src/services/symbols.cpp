#include "services/symbols.h"

#include <QFileInfo>
#include <QStringEncoder>
#include <bitset>
#include <memory>

#include "services/files.h"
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
    QString out;
    out.reserve(name.size());
    for (char32_t c : name.toUcs4())
        if (inGbk(c) && !isControl(c)) out += QChar(char16_t(c));
    return out;
}

CleanReport cleanFolder(const QString& folder, LogSink& log, const StopToken* stop) {
    CleanReport report;
    QStringList notUtf8;
    const QStringList list = files::listFiles(folder, QStringLiteral("*.*"), false, &notUtf8);
    for (const QString& f : notUtf8) log.append(files::notUtf8Line(f));
    for (const QString& path : list) {
        if (stop && stop->stopRequested()) break;
        const QString name = files::fileName(path, true);
        const QString clean = stripSpecial(name);
        if (clean == name) continue;
        // A name that keeps only its extension (or blanks) would no longer say what the file is, and
        // one that would start with a dot would hide the file.
        const QString base = files::fileName(clean);
        const bool hides = clean.startsWith(u'.') && !name.startsWith(u'.');
        if (base.trimmed().isEmpty() || hides) {
            log.append(QStringLiteral("无法删除特殊符号：") + name +
                       (hides ? QStringLiteral("，删除后会成为隐藏文件") : QStringLiteral("，删除后文件名为空")));
            ++report.failed;
            continue;
        }
        const QString target = QFileInfo(path).absolutePath() + u'/' + clean;
        if (files::plainMove(path, target)) {
            log.append(QStringLiteral("删除特殊符号：") + name + QStringLiteral(" -> ") + clean);
            ++report.renamed;
            continue;
        }
        const QFileInfo taken(target);
        log.append(QStringLiteral("无法删除特殊符号：") + name +
                   (taken.exists() || taken.isSymLink() ? QStringLiteral("，新文件名已被占用：") + clean
                                                        : QStringLiteral("，改名失败")));
        ++report.failed;
    }
    return report;
}

}  // namespace symbols
