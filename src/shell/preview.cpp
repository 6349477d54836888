/*
 * Counts a preview's rows and words the totals for display. A row counts as taken when its status
 * is empty; taken rows are tallied by kind of step, the others by the reason they are skipped.
 */
#include "shell/preview.h"

#include <QHash>
#include <algorithm>

namespace {
// Counts by word, in the order the words first come.
struct Tally {
    QStringList order;
    QHash<QString, qsizetype> count;
    void add(const QString& word) {
        auto it = count.find(word);
        if (it == count.end()) {
            order << word;
            count.insert(word, 1);
        } else {
            ++*it;
        }
    }
    QString text() const {
        QStringList parts;
        // Walks order because QHash has no stable order of its own.
        for (const QString& w : order) parts << w + QString::number(count.value(w)) + u'个';
        return parts.join(u'，');
    }
};
}  // namespace

qsizetype StepsPreview::takenCount() const {
    return std::count_if(rows.cbegin(), rows.cend(), [](const PreviewRow& r) { return r.taken(); });
}

qsizetype StepsPreview::skippedCount() const {
    return rows.size() - takenCount();
}

QString StepsPreview::countsLine() const {
    Tally taken, skipped;
    for (const PreviewRow& r : rows) r.taken() ? taken.add(r.what) : skipped.add(r.status);
    if (rows.isEmpty()) return QStringLiteral("没有要执行的步骤");
    qsizetype n = 0, m = 0;
    for (const qsizetype c : taken.count) n += c;
    for (const qsizetype c : skipped.count) m += c;
    // Two 移动, one 改名 and one row skipped as 名称已被占用 give "将执行3个（移动2个，改名1个），跳过1个（名称已被占用1个）".
    QString line = QStringLiteral("将执行%1个").arg(n);
    // One kind of step says itself; several are told apart.
    if (taken.order.size() > 1) line += u'（' + taken.text() + u'）';
    line += QStringLiteral("，跳过%1个").arg(m);
    if (m > 0) line += u'（' + skipped.text() + u'）';
    return line;
}
