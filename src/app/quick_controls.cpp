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

        page(0);  // file-name cleanup
        add(edit("编辑框_待处理素材1"));
        add(button("按钮_浏览素材目录1", QStringLiteral("浏览")));
        add(group("分组框_处理序号1", QStringLiteral("批量处理标题名前的数字（支持所有文件格式）")));
        add(edit("编辑框_分隔符1", QStringLiteral(".")));
        add(button("按钮_开始处理序号1", QStringLiteral("开始处理")));
        add(group("分组框_处理序号2", QStringLiteral("批量处理标题后的内容")));
        add(edit("编辑框_分隔符2", QStringLiteral("_")));
        add(button("按钮_开始处理序号2", QStringLiteral("开始处理")));
        add(group("分组框_处理序号3", QStringLiteral("把目录内文件名类似的文件移动到【重复文件】文件夹")));
        add(button("按钮_开始处理序号3", QStringLiteral("开始处理")));
        add(group("分组框_处理序号4", QStringLiteral("批量删除文件名中的特殊符号")));
        add(button("按钮_开始处理序号4", QStringLiteral("开始处理")));

        page(1);  // AI title rename
        add(reportList("超级列表框_改名", {QStringLiteral("序号"), QStringLiteral("原标题"), QStringLiteral("改写后"),
                                           QStringLiteral("状态")}));
        add(group("分组框4", QStringLiteral("标题批量改名（请注意备份好自己的文件）：")));
        add(edit("编辑框_待改名目录"));
        add(button("按钮12", QStringLiteral("选择")));
        add(edit("编辑框_待改名素材格式", QStringLiteral("mp4")));
        add(check("选择框_改写_限制字数", QStringLiteral("限制字数最高多              字")));
        add(edit("编辑框_改写限制字数", QStringLiteral("30")));
        add(button("按钮_批量文件改名", QStringLiteral("开始批量改名")));
        add(button("按钮_改名预览", QStringLiteral("预览改名")));
        add(button("按钮_按预览改名", QStringLiteral("按预览改名")));
        add(button("按钮_撤销改名", QStringLiteral("撤销：恢复原文件名")));

        page(2);  // title library
        add(group("分组框_标题库处理", QStringLiteral("标题裂变和处理")));
        add(multi("编辑框_标题裂变_标题库", QStringLiteral("经典老歌50首\n经典音乐欣赏\n经典老歌太好听了")));
        add(radio("单选框_加前缀", QStringLiteral("加前缀"), "fission", true));
        add(radio("单选框_加后缀", QStringLiteral("加后缀"), "fission"));
        add(radio("单选框_加序号", QStringLiteral("加数字序号"), "fission"));
        add(multi("编辑框_标题库_关键词", QStringLiteral("关键词1，\n关键词2，")));
        add(edit("编辑框_数字序号", QStringLiteral("100")));
        add(edit("编辑框_标题库标点", QStringLiteral(",")));
        add(button("按钮_批量裂变标题库", QStringLiteral("批量裂变")));
        add(button("按钮_恢复原标题库", QStringLiteral("恢复原标题库")));
        add(check("选择框_删除话题1", QStringLiteral("删除话题，例如#mv")));
        add(check("选择框_删除at1", QStringLiteral("删除@信息，例如@抖起来")));
        add(check("选择框_删除序号", QStringLiteral("删除文件名中的常见序号")));
        add(check("选择框_删除指定文本1", QStringLiteral("删除指定文本，一行一个")));
        add(multi("编辑框_删除文本1", QStringLiteral("dou起来\n需要联系我\n_\n123")));
        add(button("按钮_开始删除", QStringLiteral("开始删除")));
        add(multi("编辑框_删除文本2",
                  QStringLiteral("删除后的结果显示在这里，例如下面这些标题：\n汽车评测（23）\n汽车评测(5)\n1.汽车评测\n"
                                 "汽车评测_369\n汽车评测-12\n汽车评测abc12345\n删除常见序号后都是：汽车评测")));
        add(edit("编辑框_待改名素材目录"));
        add(button("按钮_浏览待改名目录", QStringLiteral("浏览")));
        add(button("按钮_使用标题库改名", QStringLiteral("使用上面标题库为下面视频素材改名")));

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

        page(5);  // material sorting
        add(group("分组框_素材按照分辨率分类", QStringLiteral("把素材按照分辨率分类，会读取子目录")));
        add(edit("编辑框_素材_分辨率分类"));
        add(button("按钮_浏览素材目录_分辨率分类", QStringLiteral("浏览")));
        add(edit("编辑框_素材_分辨率分类保存目录"));
        add(button("分组框_素材按照分辨率分类保存目录", QStringLiteral("浏览")));
        add(radio("单选框_分辨率分类_竖屏", QStringLiteral("把竖屏视频和图片移动到下面目录"), "resolution", true));
        add(radio("单选框_分辨率分类_横屏", QStringLiteral("把横屏视频和图片移动到下面目录"), "resolution"));
        add(radio("单选框_分辨率分类_720p",
                  QStringLiteral("把720p以下视频和图片移动到下面目录（横屏1280x720，竖屏720x1280为720p）"),
                  "resolution"));
        add(radio("单选框_分辨率分类_1080p",
                  QStringLiteral("把1080p以下视频和图片移动到下面目录（横屏1920x1080，竖屏1080x1920为1080p）"),
                  "resolution"));
        add(radio("单选框_分辨率分类_损坏",
                  QStringLiteral("把疑似损坏的视频和图片移动到下面目录（大小为0kb或无法判断宽度高度）"), "resolution"));
        add(button("按钮_分辨率分类", QStringLiteral("开始")));
        add(group("分组框_素材分文件夹", QStringLiteral("把素材等分到不同的子目录（已经存在子目录）")));
        add(edit("编辑框_素材"));
        add(edit("编辑框_文件夹"));
        add(edit("编辑框_数量", QStringLiteral("5")));
        add(radio("单选框_素材分类_已经存在子目录", QStringLiteral("父目录已经存在子目录"), "split", true));
        add(radio("单选框_素材分类_不存在子目录", QStringLiteral("父目录不存在子目录（自动创建）"), "split"));
        add(button("按钮_文件移动目录", QStringLiteral("开始")));
        add(label("透明标签_进度", QStringLiteral("处理进度")));

        page(7);  // efficiency tools
        add(group("分组框_快速复制", QStringLiteral("快速复制视频素材路径")));
        add(edit("编辑框_待选取视频素材目录"));
        add(button("按钮_浏览待选取视频素材目录", QStringLiteral("浏览")));
        add(radio("单选框_顺序选择视频", QStringLiteral("顺序选择"), "pick", true));
        add(radio("单选框_随机选择视频", QStringLiteral("随机选择"), "pick"));
        add(button("按钮_复制视频路径", QStringLiteral("复制视频路径")));
        add(edit("编辑框_复制视频路径", QStringLiteral("Alt + F1")));
        add(button("按钮_复制图片路径", QStringLiteral("复制同名图片")));
        add(edit("编辑框_复制图片路径", QStringLiteral("Alt + F2")));
        add(button("按钮_处理已用素材", QStringLiteral("处理已用素材")));
        add(edit("编辑框_处理已用素材", QStringLiteral("Alt + F3")));
        add(radio("单选框_删除", QStringLiteral("彻底删除"), "used", true));
        add(radio("单选框_删除到回收站", QStringLiteral("删除到回收站"), "used"));
        add(radio("单选框_移动", QStringLiteral("移动到指定目录"), "used"));
        add(edit("编辑框_使用过视频目录"));
        add(button("按钮9", QStringLiteral("...")));
        add(button("按钮_注册快捷键", QStringLiteral("注册快捷键")));
        add(label("标签_选择视频",
                  QStringLiteral("注册快捷键后，可以按快捷键执行相应的功能，例如：\n复制视频素材：Alt + F1\n"
                                 "复制同名图片：Alt + F2\n处理已使用素材：Alt + F3\n\n复制同名图片功能说明：\n"
                                 "视频为 素材/汽车评测.mp4 时，依次查找：\n素材/汽车评测.jpg\n素材/汽车评测.png\n"
                                 "素材/汽车评测.jpeg\n素材/汽车评测-封面.jpg")));
        add(label(
            "标签_组件下载进度5",
            QStringLiteral("这个如何排版更方便，可以反馈给客服\n\n\n此功能用于手动发布的时候，快速复制素材路径\n\n"
                           "你可以点击按钮，也可以注册快捷键，按一下快捷键就可以执行响应的功能。")));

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
