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


        page(3);  // editing: transcode and cover screenshots
        add(group("分组框_万能转码", QStringLiteral("万能转码，把其他素材转码成mp4（批量修改分辨率）")));
        add(edit("编辑框_待转码素材目录"));
        add(button("按钮_选择万能转码目录", QStringLiteral("浏览")));
        add(edit("编辑框_万能转码成品"));
        add(button("按钮_选择转码文件夹", QStringLiteral("...")));
        add(edit("编辑框_万能转码输出格式", QStringLiteral("mp4")));
        add(edit("编辑框_输出宽度1", QStringLiteral("1080")));
        add(edit("编辑框_输出高度1", QStringLiteral("1920")));
        add(edit("编辑框_输出比特率1", QStringLiteral("3.8M")));
        add(edit("编辑框_输出帧率1", QStringLiteral("30")));
        add(check("选择框_万能转码强制修改分辨率", QStringLiteral("强制修改比特率和帧率"), true));
        add(check("选择框_GPU", QStringLiteral("启用GPU加速功能（n卡）")));
        add(check("选择框_转码_删除原素材", QStringLiteral("转码成功后删除原素材")));
        add(button("按钮_万能转码", QStringLiteral("开始转码")));
        add(label("标签_万能转码提示", QStringLiteral("注意，此转码支持视频")));
        add(progress("进度条_转码"));
        add(group("分组框_封面制作", QStringLiteral("从视频指定位置截取封面图")));
        add(edit("编辑框_待提取视频目录"));
        add(button("按钮_浏览制作封面目录", QStringLiteral("浏览")));
        add(edit("编辑框_提取秒数", QStringLiteral("5")));
        add(edit("编辑框_提取秒数1", QStringLiteral("5")));
        add(button("按钮_截图", QStringLiteral("开始截图")));
        add(progress("进度条_截图"));
        add(label("标签_组件下载进度", QString()));

        page(4);  // image processing
        add(tabs("高级选择夹4", {QStringLiteral("图片去水印")}));
        add(edit("编辑框_图片处理_去水印目录"));
        add(button("按钮_编辑框_图片处理_去水印目录", QStringLiteral("浏览")));
        add(group("分组框_去水印方法", QStringLiteral("去水印方法")));
        add(radio("单选框_裁剪去水印_豆包4", QStringLiteral("豆包ai水印（裁剪掉底部4%左右）"), "crop", true));
        add(radio("单选框_裁剪去水印_底部", QStringLiteral("裁减掉底部            %"), "crop"));
        add(edit("_裁剪去水印_底部比例", QStringLiteral("8")));
        add(radio("单选框_裁剪去水印_顶部", QStringLiteral("裁减掉顶部            %"), "crop"));
        add(edit("编辑框_裁剪去水印_顶部比例", QStringLiteral("8")));
        add(button("按钮_图片处理_去水印", QStringLiteral("开始去水印")));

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

        page(11);  // downloads
        add(tabs("选择夹1", {QStringLiteral("图片素材")}));
        add(button("按钮_下载图片_山", QStringLiteral("下载885张关于山的图片_横屏")));
        add(button("按钮_下载美女图片", QStringLiteral("下载999张美女图片_横屏")));
        add(button("按钮_下载图片_风景背景图", QStringLiteral("下载733张关于风景图片，分辨率1920x1080")));
        add(button("按钮_打开保存目录", QStringLiteral("打开保存目录")));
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
