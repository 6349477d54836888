/*
 * Describes the lookups page to the shell as one ToolModule: its controls, their layout, the
 * password to keep and the jobs behind the buttons. The control names from lookups.h tie the parts
 * together, as the layout, the job list and the job functions all refer to controls by them. The
 * module is built on the first call, and later calls return the same object.
 */
#include "lookups/lookups.h"
#include "shell/control_rows.h"
#include "shell/jobregistry.h"
#include "shell/tool.h"
#include "shell/windows.h"

using namespace lookups;

const ToolModule& lookupsTool() {
    static const ToolModule tool = [] {
        using namespace rows;
        using namespace lay;
        ToolModule t;
        t.window = windows::kQuick;
        t.position = 9;
        t.caption = QStringLiteral("查询");
        // A control takes part twice: declared here with its kind and caption, then placed in
        // t.page by the same name. Both radios share the group "proxy", and the http one alone is
        // given true, matching the default in ProxyInput.
        t.controls = {tabs(kTabs, {QStringLiteral("代理地址验证")}),
                      radio(kHttpProxy, QStringLiteral("http代理"), QStringLiteral("proxy"), true),
                      radio(kSocksProxy, QStringLiteral("socks5代理"), QStringLiteral("proxy")),
                      edit(kProxyServer),
                      edit(kProxyUser),
                      edit(kProxyPassword),
                      button(kCheckProxyButton, QStringLiteral("检测此代理")),
                      button(kExternalIpButton, QStringLiteral("查询外网ip")),
                      button(kGpuButton, QStringLiteral("取显卡型号")),
                      multi(kResultBox)};
        // The tab caption is the same text as in the tabs() entry above; change both together.
        t.page = row({innerTab(kTabs, QStringLiteral("代理地址验证"),
                               form({hint(QStringLiteral("本功能用来验证代理ip是否有效  （如果没有账号密码请留空）")),
                                     packedRow({control(kHttpProxy), control(kSocksProxy)}),
                                     field(QStringLiteral("服务器地址/ip："), control(kProxyServer).tip(QStringLiteral("代理服务器的地址和端口，例如 127.0.0.1:8080"))),
                                     field(QStringLiteral("账     号："), control(kProxyUser)),
                                     field(QStringLiteral("密     码："), control(kProxyPassword).hidden()),
                                     packedRow({start(kCheckProxyButton)})}))
                          .stretchBy(1),
                      column({packedRow({control(kExternalIpButton), control(kGpuButton)}),
                              control(kResultBox).stretchBy(1)})
                          .stretchBy(1)});
        t.secrets = {{kProxyPassword, QStringLiteral("proxy_password"),
                      QStringLiteral("系统钥匙串不可用：代理密码只在本次运行中保留，不会写入文件")}};
        // Pairs each button with its job function and lists controls the job works on. The result
        // box is in all three lists, since each job appends to it. The SOCKS5 radio is left out
        // because proxyCheckJob reads only the http one and takes unchecked to mean SOCKS5.
        t.jobs = [](JobRegistry& r) {
            addQuickJob(r, "external-ip", kExternalIpButton, "查询外网ip", externalIpJob,
                        "查询：本机的外网 IP（echo_url，查不到时用 DNS TXT 记录 echo_txt_name 给出的地址）",
                        {{kResultBox, ControlKind::MultiEdit}});
            addQuickJob(r, "gpu-model", kGpuButton, "取显卡型号", gpuModelJob, "查询：显卡型号（优先独立显卡）",
                        {{kResultBox, ControlKind::MultiEdit}});
            addQuickJob(r, "proxy-check", kCheckProxyButton, "检测此代理", proxyCheckJob,
                        "查询：通过 HTTP 或 SOCKS5 代理（可带账号密码）访问 proxy_echo_url，看代理是否可用",
                        {{kHttpProxy, ControlKind::Radio},
                         {kProxyServer, ControlKind::Edit},
                         {kProxyUser, ControlKind::Edit},
                         {kProxyPassword, ControlKind::Edit},
                         {kResultBox, ControlKind::MultiEdit}});
        };
        return t;
    }();
    return tool;
}
