/*
 * Declares the AI chat page of the quick window as data: its controls, the layout that places them
 * by name, a change hook and two jobs. The hook holds the question box to its byte limit however
 * text gets there, so the paste job can write the clipboard text uncut. The ask job reads that box
 * and writes the answer box.
 */
#include "shell/control_rows.h"
#include "shell/jobregistry.h"
#include "shell/runlog.h"
#include "shell/tool.h"
#include "shell/windows.h"
#include "text/chat.h"

using namespace chat;

const ToolModule& chatTool() {
    // Built by the lambda at the first call and kept until the program ends, so callers may hold
    // on to the reference.
    static const ToolModule tool = [] {
        using namespace rows;
        using namespace lay;
        ToolModule t;
        t.window = windows::kQuick;
        t.position = 10;
        t.caption = QStringLiteral("ai聊天");
        t.controls = {
            group(kGroup, QStringLiteral("问题")),
            multi(kQuestionBox, QStringLiteral("帮我写个藏头诗，主题是：马到成功")),
            button(kPasteButton, QStringLiteral("粘贴")),
            button(kAskButton, QStringLiteral("提问")),
            multi(
                kAnswerBox,
                QStringLiteral("更新日志记录：\n2025.4.10版本\n增加代理ip查询功能，可以查询自己的代理ip是否是有效的\n\n"
                               "2025.3.30版本：\n视频改名增加删除特殊符号功能，如果文件名中有一些表情符号，"
                               "软件可能无法正常识别，本功能用来自动删除文件名中的特殊符号。")),
            label(kMoreHint, QStringLiteral("不限制的ai聊天功能（不支持长文本，可以用来简单的聊天）"))};
        // Two columns share the width 2 to 3, question left and answer right; inside each, the
        // stretched item takes the spare height.
        t.page = row(
            {column({control(kMoreHint), group(kGroup, column({control(kQuestionBox).stretchBy(1),
                                                               packedRow({control(kPasteButton), start(kAskButton)})}))
                                             .stretchBy(1)})
                 .stretchBy(2),
             column({text(QStringLiteral("回答：")), control(kAnswerBox).stretchBy(1)}).stretchBy(3)});
        // Typed, pasted, restored or set by a job: the question box never holds more than the service takes.
        t.hooks = {{kQuestionBox, [](Form& form, LogSink&) {
                        const QString typed = form.text(kQuestionBox);
                        const QString kept = limitedQuestion(typed);
                        // Setting the text counts as a change and can run this hook again; the
                        // comparison ends that, since cut text comes back from limitedQuestion
                        // unchanged. With 398 bytes used, a two-byte character still fits the 400,
                        // but a four-byte one is dropped whole.
                        if (kept != typed) form.setText(kQuestionBox, kept);
                    }}};
        t.jobs = [](JobRegistry& r) {
            addQuickJob(r, "chat", kAskButton, "提问", chatJob,
                        "ai聊天：把问题框的问题（最多400字节）交给文本服务，回答写入回答框",
                        {{kQuestionBox, ControlKind::MultiEdit}, {kAnswerBox, ControlKind::MultiEdit}});
            // On the window's thread, where its clipboard is; zelvor-cli has none.
            r.add(JobSpec{.name = QStringLiteral("chat-paste"),
                          .window = windows::kQuick,
                          .button = kPasteButton,
                          .startCaption = QStringLiteral("粘贴"),
                          .toggle = false,
                          .inHandler = true,
                          .headless = false,
                          .run = pasteQuestionJob,
                          .description = QStringLiteral("ai聊天：把剪贴板的文字粘贴到问题框（只在窗口里）"),
                          .touches = {{kQuestionBox, ControlKind::MultiEdit}}});
        };
        return t;
    }();
    return tool;
}
