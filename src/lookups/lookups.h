#pragma once

#include <QString>
#include <QStringList>

class JobRegistry;
class LogSink;
class ServiceConfig;
class StopToken;
struct JobContext;

// The lookups page: the external address, the graphics adapter and the proxy check. Every result is
// a line appended to the result box.
namespace lookups {
// The page's controls.
inline const QString kTabs = QStringLiteral("高级选择夹3");
inline const QString kHttpProxy = QStringLiteral("单选框_代理_http");
inline const QString kSocksProxy = QStringLiteral("单选框_代理_sk5");
inline const QString kProxyServer = QStringLiteral("编辑框_代理服务器ip");
inline const QString kProxyUser = QStringLiteral("编辑框_代理账号");
inline const QString kProxyPassword = QStringLiteral("编辑框_代理密码");  // kept in the keyring
inline const QString kCheckProxyButton = QStringLiteral("按钮_检测代理ip");
inline const QString kExternalIpButton = QStringLiteral("按钮_查询本机ip");
inline const QString kGpuButton = QStringLiteral("按钮_查询显卡型号");
inline const QString kResultBox = QStringLiteral("编辑框_查询ip结果");

// The address a TXT record names: its double-quoted part when it has one, else the whole text. Empty
// unless it is an http or https address with a host, without blanks or control characters.
QString addressFromTxt(const QString& record);

// The external address: echo_url directly; when that gives nothing, the address named by the TXT
// record echo_txt_name at the resolver dns_server is asked instead. Only a complete 2xx answer counts;
// it comes back without surrounding blanks. Empty when both ways fail; log (when given) gets the reasons.
QString externalAddress(const ServiceConfig& config, const StopToken* stop, LogSink* log);

// The display adapters (VGA, 3D and display controllers) of lspci's output, as "vendor device" texts.
QStringList adaptersFromLspci(const QString& output);
// The adapter line to show: the first line holding the earliest keyword of NVIDIA, AMD, RX, ATI,
// Intel (any case), without runs of ten blanks, line breaks and surrounding blanks; empty when none.
QString chooseAdapter(const QStringList& lines);
// The adapter lines of this computer (lspci; WMI on Windows); log gets why when they cannot be read.
QStringList adapterLines(const StopToken* stop, LogSink* log);
}  // namespace lookups

void externalIpJob(JobContext& ctx);
void gpuModelJob(JobContext& ctx);
void proxyCheckJob(JobContext& ctx);

