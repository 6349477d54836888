/*
 * Lays out the page that crops a strip off every picture of a folder, and registers its job and
 * preview. The controls are first declared by name, then placed in the page, then listed again for
 * the job; the names are the only link between them and the code that reads them, so a control
 * added or renamed must be carried through all three.
 */
#include "images/watermark.h"
#include "journal/preview.h"
#include "shell/control_rows.h"
#include "shell/jobregistry.h"
#include "shell/tool.h"
#include "shell/windows.h"

using namespace watermark;

const ToolModule& watermarkTool() {
    static const ToolModule tool = [] {
        using namespace rows;
        using namespace lay;
        ToolModule t;
        t.window = windows::kQuick;
        t.position = 4;
        t.caption = QStringLiteral("图片处理");
        // The three radios share the group name crop and form one choice. The two percentage boxes
        // count only with their own radio: kPreset takes a fixed 4% off the bottom, whatever
        // stands in them.
        t.controls = {tabs(kTabs, {QStringLiteral("图片去水印")}),
                      edit(kFolderBox),
                      button(kPickFolderButton, QStringLiteral("浏览")),
                      group(kMethodGroup, QStringLiteral("去水印方法")),
                      radio(kPreset, QStringLiteral("豆包ai水印（裁剪掉底部4%左右）"), QStringLiteral("crop"), true),
                      radio(kBottom, QStringLiteral("裁减掉底部            %"), QStringLiteral("crop")),
                      edit(kBottomPercent, QStringLiteral("8")),
                      radio(kTop, QStringLiteral("裁减掉顶部            %"), QStringLiteral("crop")),
                      edit(kTopPercent, QStringLiteral("8")),
                      button(kStartButton, QStringLiteral("开始去水印")),
                      progress(kProgressBar)};
        // The same run of spaces stands in both radio captions, between the words and the % sign,
        // and marks the gap for the percentage box. Change a caption and its embedding() arguments
        // together.
        const QString blanks = QStringLiteral("            ");
        t.page = innerTab(
            kTabs, QStringLiteral("图片去水印"),
            form({field(QStringLiteral("图片素材目录："), row({control(kFolderBox).tip(QStringLiteral("要去水印的图片所在文件夹；原图放进回收站，可撤销")), control(kPickFolderButton)})),
                  group(kMethodGroup,
                        column({control(kPreset).tip(QStringLiteral("裁掉图片底部约 4% 的高度，正好去掉豆包 AI 图片的水印")),
                                control(kBottom)
                                    .embedding(kBottomPercent, QStringLiteral("裁减掉底部"), blanks)
                                    .tip(QStringLiteral("裁掉图片底部的这一部分：图片高度的百分比（1–99）")),
                                control(kTop)
                                    .embedding(kTopPercent, QStringLiteral("裁减掉顶部"), blanks)
                                    .tip(QStringLiteral("裁掉图片顶部的这一部分：图片高度的百分比（1–99）"))})),
                  hint(QStringLiteral("此方案会覆盖掉你的原图片，使用之前请备份下图片\n\n支持 jpg/bmp/png 格式")),
                  start(kStartButton), control(kProgressBar)}));
        t.pickers = {{kPickFolderButton, QStringLiteral("请选择目录"), kFolderBox}};
        t.jobs = [](JobRegistry& r) {
            // kTop is not listed because the job does not read it: with neither kPreset nor
            // kBottom checked, it crops the top by the value in kTopPercent.
            addQuickToggle(r, "watermark", kStartButton, "开始去水印", watermarkJob,
                           "把图片目录（含子目录）中每张图片的顶部或底部按比例裁掉（覆盖原图）",
                           {{kFolderBox, ControlKind::Edit},
                            {kPreset, ControlKind::Radio},
                            {kBottom, ControlKind::Radio},
                            {kBottomPercent, ControlKind::Edit},
                            {kTopPercent, ControlKind::Edit},
                            {kProgressBar, ControlKind::Progress}});
            // The preview uses the same two halves watermarkJob runs back to back, so what it
            // lists is what a run would plan from the same boxes.
            journal::offerPreview(r, QStringLiteral("watermark"), kPreviewButton, planWatermark, carryWatermark);
        };
        return t;
    }();
    return tool;
}
