#include "app/quick_controls.h"

#include <QHash>

#include "shell/control_rows.h"
#include "toolbox/toolbox.h"
#include "shell/runlog.h"
#include "shell/windows.h"

namespace {
using namespace rows;

// Pages whose tools do not declare them yet.
QMap<int, LegacyPage> legacyPages() {
    static const QStringList captions = {QStringLiteral("文件改名"), QStringLiteral("ai标题改名"), QStringLiteral("标题库处理"),
                                         QStringLiteral("剪辑功能"), QStringLiteral("图片处理"), QStringLiteral("素材分类"),
                                         QStringLiteral("原创检测"), QStringLiteral("效率工具"), QStringLiteral("文本转码"),
                                         QStringLiteral("查询"), QStringLiteral("ai聊天"), QStringLiteral("下载")};
    QMap<int, LegacyPage> q;
    int current = -1;
    const auto add = [&](ControlSpec spec) { q[current].controls << std::move(spec); };
    const auto page = [&](int index) {
        current = index;
        q[index].caption = captions[index];
    };



        page(6);  // originality check
        add(group("分组框_大模型", QStringLiteral("文章相似度检测")));
        add(multi("编辑框_原创度检测1", QStringLiteral("测试1")));
        add(multi("编辑框_原创度检测2", QStringLiteral("测试2")));
        add(edit("编辑框_文本相似度"));
        add(label("标签_文本相似度", QStringLiteral("0代表完全不同，100代表完全相同")));
        add(button("按钮_相似度检测", QStringLiteral("相似度检测")));

        page(8);  // text conversion
        add(tabs("高级选择夹2", {QStringLiteral("html转txt")}));
        add(edit("编辑框_html目录"));
        add(button("按钮_选择_html目录", QStringLiteral("选择")));
        add(radio("单选框_html转txt忽略图片", QStringLiteral("把文件改成txt格式，忽略图片内容"), "html"));
        add(radio("单选框_html转txt下载图片",
                  QStringLiteral("使用html文件名创建目录，文本保存为txt，图片下载到目录内（兼容本软件的图文发布功能）"),
                  "html", true));
        add(button("按钮_开始html转txt", QStringLiteral("开始处理")));

        page(9);  // lookups
        add(tabs("高级选择夹3", {QStringLiteral("代理地址验证")}));
        add(radio("单选框_代理_http", QStringLiteral("http代理"), "proxy", true));
        add(radio("单选框_代理_sk5", QStringLiteral("socks5代理"), "proxy"));
        add(edit("编辑框_代理服务器ip"));
        add(edit("编辑框_代理账号"));
        add(edit("编辑框_代理密码"));
        add(button("按钮_检测代理ip", QStringLiteral("检测此代理")));
        add(button("按钮_查询本机ip", QStringLiteral("查询外网ip")));
        add(button("按钮_查询显卡型号", QStringLiteral("取显卡型号")));
        add(multi("编辑框_查询ip结果"));

        page(10);  // AI chat
        add(group("分组框2", QStringLiteral("问题")));
        add(multi("编辑框_ai问题", QStringLiteral("帮我写个藏头诗，主题是：马到成功")));
        add(button("按钮2", QStringLiteral("粘贴")));
        add(button("按钮1", QStringLiteral("提问")));
        add(multi(
            "编辑框_便捷工具更新日志",
            QStringLiteral("更新日志记录：\n2025.4.10版本\n增加代理ip查询功能，可以查询自己的代理ip是否是有效的\n\n"
                           "2025.3.30版本：\n视频改名增加删除特殊符号功能，如果文件名中有一些表情符号，"
                           "软件可能无法正常识别，本功能用来自动删除文件名中的特殊符号。")));
        add(label("标签_更多功能提示", QStringLiteral("不限制的ai聊天功能（不支持长文本，可以用来简单的聊天）")));

        return q;
}

const WindowTable& quickTable() {
    static const WindowTable table = [] {
        QMap<int, LegacyPage> legacy = legacyPages();
        for (const ToolModule* t : windowTools(windows::kQuick)) legacy.remove(t->position);
        return assembleWindow(windows::kQuick, windows::quickWindow::headRows(), {}, legacy);
    }();
    return table;
}
}  // namespace

const ControlTable& quickWindowControls() {
    return quickTable().controls;
}

int quickControlPage(const QString& name) {
    return quickTable().page.value(name, -1);
}
