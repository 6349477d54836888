#include "app/main_controls.h"

#include "shell/control_rows.h"
#include "app/quick_controls.h"
#include "toolbox/toolbox.h"
#include "shell/windows.h"

namespace {
using K = ControlKind;
using namespace rows;
}  // namespace

QString defaultImagePrompts() {
    return QStringLiteral(
        "帮我生成图片：夏婵，冷艳秀丽，倾国倾城，宛如九天仙子落入凡尘，乌黑长束发，精致五官，眉目如画，身着谈绿精美长裙"
        "，"
        "劲装绣有美丽的花纹，乌黑长散发，身材优美，有着晶莹剔透无瑕娇嫩肌肤，手中天琊剑，剑身隐隐有蓝光流动，闪电流转，"
        "剑气凌利，专业真人写真摄影，中镜拍摄，高清彩色精绘风格，3D渲染技术，32K超高清分辨率，专业摄影光照，大级构建画"
        "面，"
        "全画幅清晰对焦，32K壁纸级质感，比例 「3:4」\n"
        "\n"
        "帮我生成图片：绝美少女，精致五官，白皙皮肤，长发飘逸，温柔气质，高清细节，8K 分辨率，写实风格，光影柔和，"
        "氛围感拉满，电影级画质，干净背景，自然妆容，优雅姿态，比例 「9:16」\n"
        "\n"
        "帮我生成视频封面图，视频文件名为：生活不止眼前的苟且，还有诗与远方，比例为「3:4」-file=诗与远方\n");
}

namespace {
// Pages whose tools do not declare them yet.
QMap<int, LegacyPage> legacyPages() {
        QMap<int, LegacyPage> pages;
        ControlTable t;
        // Page 0: title rewrite and batch rename
        ControlSpec list{QStringLiteral("超级列表框_改名"), K::ReportList, {}};
        list.columns = QStringList{QStringLiteral("序号"), QStringLiteral("原标题"), QStringLiteral("改写后"),
                                   QStringLiteral("状态")};
        t << list;
        t << group("分组框4", QStringLiteral("标题批量改名（请注意备份好自己的文件）："));
        t << edit("编辑框_待改名目录");
        t << button("按钮12", QStringLiteral("选择"));
        t << edit("编辑框_待改名素材格式", QStringLiteral("mp4"));
        t << check("选择框_改写_限制字数", QStringLiteral("限制字数最高多              字"));
        t << edit("编辑框_改写限制字数", QStringLiteral("30"));
        t << check("选择框_批量改名_同步其他", QStringLiteral("同名文件自动匹配改名"), true);
        t << button("按钮_批量文件改名", QStringLiteral("开始批量改名"));
        t << button("按钮_改名预览", QStringLiteral("预览改名"));
        t << button("按钮_按预览改名", QStringLiteral("按预览改名"));
        t << button("按钮_撤销改名", QStringLiteral("撤销：恢复原文件名"));

        pages.insert(0, {QStringLiteral("ai标题改写"), t});
        t.clear();
        // Page 1: covers
        t << group("分组框1", QStringLiteral("制作封面图素材选择（无需算力，无需API，软件提供的免费接口制作）"));
        t << radio("单选框_封面图_从目录读取",
                   QStringLiteral("读取文件夹的mp4视频，制作同名封面图（保存在同目录，自动判断横竖屏）"),
                   "cover_source", true);
        t << edit("编辑框_待制作封面图目录");
        t << button("按钮1", QStringLiteral("选择"));
        t << radio("单选框_封面图_从文本读取", QStringLiteral("读取下面的标题_生成封面图"), "cover_source");
        t << multi("编辑框_封面图_从文本读取");
        t << edit("编辑框_保存目录_txt封面");
        t << button("按钮5", QStringLiteral("选择"));
        t << group("分组框2", QStringLiteral("生成比例"));
        t << radio("单选框_封面比例34", QStringLiteral("3:4"), "cover_ratio", true);
        t << radio("单选框_封面比例43", QStringLiteral("4:3"), "cover_ratio");
        t << edit("编辑框_ai生图间隔秒1", QStringLiteral("30"));
        t << group("分组框6", QStringLiteral("封面制作提示词："));
        t << multi("编辑框_封面制作提示词", QStringLiteral("生成视频封面图片，视频标题为：[标题],图片比例为[比例]"));
        t << button("按钮_制作封面图", QStringLiteral("开始制作封面"));

        pages.insert(1, {QStringLiteral("制作封面图"), t});
        t.clear();
        // Page 2: image loop
        t << group("分组框5", QStringLiteral("提示词设置"));
        t << button("按钮7", QStringLiteral("默认词"));
        t << multi("编辑框_制作图片提示词", defaultImagePrompts());
        t << button("按钮_开始ai生图", QStringLiteral("开始ai生图"));
        t << edit("编辑框_ai图片保存目录");
        t << button("按钮8", QStringLiteral("选择"));
        t << edit("编辑框_ai生图间隔秒", QStringLiteral("30"));
        t << label(
            "标签8",
            QStringLiteral(
                "本功能无需算力，无需api，软件内置免费接口生图\n\n多个提示词使用空行分割或者一行一个。"
                "一个提示词不要使用多个段落。\n\n注意：\n\n只要不点停止，软件会无限生成，但是这个接口有速率限制，"
                "间隔时间设置过短会导致生成失败。\n\n如果想要把生成的提示词保存在指定目录，可以在提示词后面加上 "
                "-file=目录名\n\n比如提示词：\n\n帮我生成视频封面图，视频文件名为：生活不止眼前的苟且，还有诗与远方，"
                "比例为[3:4]-file=诗与远方\n\n这时候就会在保存目录创建目录：诗与远方，存储图片。"));

        pages.insert(2, {QStringLiteral("ai生图"), t});
        return pages;
}
}  // namespace

const ControlTable& mainWindowControls() {
    static const ControlTable table = [] {
        QMap<int, LegacyPage> legacy = legacyPages();
        for (const ToolModule* t : windowTools(windows::kMain)) legacy.remove(t->position);
        return assembleWindow(windows::kMain, windows::mainWindow::headRows(), windows::mainWindow::tailRows(), legacy)
            .controls;
    }();
    return table;
}

ControlTable controlsForWindow(const QString& window) {
    if (window == QLatin1String("main")) return mainWindowControls();
    if (window == QLatin1String("quick")) return quickWindowControls();
    return {};
}
