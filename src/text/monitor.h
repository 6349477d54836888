#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

struct JobContext;

// The folder monitor's page.
namespace monitor {
inline const QString kGroup = QStringLiteral("分组框3");
inline const QString kWatchedBox = QStringLiteral("编辑框_监控文章目录");
inline const QString kWatchedPicker = QStringLiteral("按钮_监控文章目录");
inline const QString kPromptBox = QStringLiteral("编辑框_监控改写提示词");
inline const QString kSaveBox = QStringLiteral("编辑框_监控改写保存目录");
inline const QString kSavePicker = QStringLiteral("按钮10");
inline const QString kStartButton = QStringLiteral("按钮_监控改写");
}  // namespace monitor

// The folder monitor: every article (*.txt) that appears in the watched folder tree is rewritten by
// the text provider, the answer saved under the article's name in the save folder, and the article
// filed under 原稿/<its folder name>/ there, so the watched folder empties itself.
struct MonitorOptions {
    int maxPasses = 0;  // 0: until stopped
    qint64 promptPauseMs = 2000;
    qint64 articlePauseMs = 1000;
    qint64 passPauseMs = 1000;
    // An article is taken once its size and modification time stayed the same this long across
    // passes, so one still being copied in is never read half-written; 0 takes it at once.
    qint64 settleMs = 2000;
    // Six letters for an output whose name is taken; random a to z when unset.
    std::function<QString()> suffixLetters;
    // Tests: called after an output is saved and before its article is filed; false ends the run
    // right there, as a killed program would.
    std::function<bool()> beforeFiling;
};

// The relay takes the prompt in the URL query; longer addresses are refused by common servers.
inline constexpr qsizetype kRelayMaxUrlBytes = 64 * 1024;
// Articles larger than this are not read at all.
inline constexpr qint64 kMaxArticleBytes = 32 * 1024 * 1024;

void runMonitor(JobContext& ctx, const MonitorOptions& options);
void monitorJob(JobContext& ctx);
