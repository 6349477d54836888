/*
 * Holds the compile-time table that describes each service setting, and the lookups into it. A Key
 * doubles as the row's index, so setting(), name() and envName() read the table directly, while
 * keyNamed() goes the other way, from a text to its Key, through a hash built from the same rows.
 * Nothing here changes at run time and no current values are kept; ServiceConfig holds those and
 * asks these functions for names, defaults and ranges. A new setting needs both an enumerator and
 * a row in the same place, or the build stops.
 */
#include "shell/settingkeys.h"

#include <QHash>
#include <climits>

namespace settings {

namespace {
// A row's choices member is a span, which refers to its array without copying it, so these arrays
// have to live as long as the table does.
constexpr Choice kTextProviders[] = {{"relay", "中转服务"}, {"openai", "OpenAI 兼容接口"}};
constexpr Choice kImageProviders[] = {{"openai", "OpenAI 兼容接口"}, {"plain", "简易接口（返回图片地址）"}};
// The "1" and "0" kept here must stay readable by ServiceConfig::notifyDone, which takes "0" as
// off and "1" as on.
constexpr Choice kOnOff[] = {{"1", "开启"}, {"0", "关闭"}};

using enum Group;
// One row a setting: kept as a table.
// clang-format off
constexpr Setting kSettings[] = {
    {.key = kTextProvider, .name = "text_provider", .group = Text, .label = "文本服务类型",
     .defaultValue = "relay", .kind = Kind::Choice, .choices = kTextProviders},
    {.key = kRelayUrl, .name = "relay_url", .group = Text, .label = "中转服务地址"},
    {.key = kTextUrl, .name = "text_url", .group = Text, .label = "OpenAI 兼容接口地址"},
    {.key = kServiceKey, .name = "service_key", .group = Text, .label = "服务密钥", .keychainName = "文本服务密钥"},
    {.key = kTextModel, .name = "text_model", .group = Text, .label = "文本模型"},
    {.key = kImageProvider, .name = "image_provider", .group = Image, .label = "生图服务类型",
     .defaultValue = "openai", .kind = Kind::Choice, .choices = kImageProviders},
    {.key = kImageUrl, .name = "image_url", .group = Image, .label = "生图接口地址"},
    {.key = kImageKey, .name = "image_key", .group = Image, .label = "生图密钥", .keychainName = "生图密钥"},
    {.key = kImageModel, .name = "image_model", .group = Image, .label = "生图模型"},
    {.key = kSimilarityUrl, .name = "similarity_url", .group = Other, .label = "相似度检测地址"},
    {.key = kSimilarityKey, .name = "similarity_key", .group = Other, .label = "相似度检测密钥",
     .keychainName = "相似度检测密钥"},
    {.key = kComponentUrl, .name = "component_url", .group = Other, .label = "组件下载地址"},
    {.key = kFfmpegSha256, .name = "ffmpeg_sha256", .group = Other, .label = "FFmpeg 校验值（SHA-256）"},
    {.key = kUpdateUrl, .name = "update_url", .group = Other, .label = "升级检查地址"},
    {.key = kImageset1Url, .name = "imageset1_url", .group = Other, .label = "图片素材地址（山）"},
    {.key = kImageset2Url, .name = "imageset2_url", .group = Other, .label = "图片素材地址（人像）"},
    {.key = kImageset3Url, .name = "imageset3_url", .group = Other, .label = "图片素材地址（风景背景）"},
    {.key = kEchoUrl, .name = "echo_url", .group = Other, .label = "本机 IP 查询地址"},
    {.key = kProxyEchoUrl, .name = "proxy_echo_url", .group = Other, .label = "代理 IP 查询地址"},
    {.key = kEchoTxtName, .name = "echo_txt_name", .group = Other, .label = "IP 查询 TXT 记录名"},
    // No default of its own: each kind of request has its time-out (15 s for the relay, 120 s for a model).
    {.key = kHttpTimeout, .name = "http_timeout", .group = Text, .label = "请求超时（秒）",
     .kind = Kind::Whole, .low = 1, .high = INT_MAX},
    {.key = kMaxTextMb, .name = "max_text_mb", .group = Text, .label = "应答大小上限（MB，默认 4）",
     .defaultValue = "4", .kind = Kind::Megabytes},
    {.key = kMaxImageMb, .name = "max_image_mb", .group = Image, .label = "图片大小上限（MB，默认 50）",
     .defaultValue = "50", .kind = Kind::Megabytes},
    {.key = kDnsServer, .name = "dns_server", .group = Other,
     .label = "TXT 记录查询所用 DNS 服务器（默认 114.114.114.114）", .defaultValue = "114.114.114.114"},
    // Public half of the release signing key; the private half is kept off this repository.
    {.key = kUpdatePubkey, .name = "update_pubkey", .group = Other, .label = "升级文件签名公钥（Ed25519，base64）",
     .defaultValue = "J5YO4b5o7DJ2XdEha1UERWBeWNYPCOasvpiUx9hKX8g="},
    {.key = kAiParallel, .name = "ai_parallel", .group = Text, .label = "同时请求数（1–8，默认 4）",
     .defaultValue = "4", .kind = Kind::Whole, .low = 1, .high = 8, .clamp = true},
    {.key = kAiRetries, .name = "ai_retries", .group = Text, .label = "服务繁忙时重试次数（默认 3）",
     .defaultValue = "3", .kind = Kind::Whole, .low = 0, .high = 10, .clamp = true},
    {.key = kImageParallel, .name = "image_parallel", .group = Image, .label = "同时请求数（1–8，默认 2）",
     .defaultValue = "2", .kind = Kind::Whole, .low = 1, .high = 8, .clamp = true},
    {.key = kNotifyDone, .name = "notify_done", .group = Other, .label = "长任务结束时桌面提醒",
     .defaultValue = "1", .kind = Kind::Choice, .choices = kOnOff},
    // Kept days and runs: 0 or less would remove every journal, so such a value reads as the default.
    {.key = kJournalDays, .name = "journal_days", .group = Other, .label = "操作记录保留天数（默认 30）",
     .defaultValue = "30", .kind = Kind::Whole, .low = 1, .high = INT_MAX},
    {.key = kJournalRuns, .name = "journal_runs", .group = Other, .label = "操作记录最多保留次数（默认 200）",
     .defaultValue = "200", .kind = Kind::Whole, .low = 1, .high = INT_MAX},
    // Pictures a request carries (按画面内容起名): their longer side, and the whole request's size.
    {.key = kVisionLongSide, .name = "vision_long_side", .group = Text,
     .label = "看图请求的图片长边（像素，64–4096，默认 1024）", .defaultValue = "1024", .kind = Kind::Whole,
     .low = 64, .high = 4096, .clamp = true},
    {.key = kVisionMaxRequestMb, .name = "vision_max_request_mb", .group = Text,
     .label = "看图请求大小上限（MB，默认 8）", .defaultValue = "8", .kind = Kind::Megabytes},
};
// clang-format on

constexpr bool inKeyOrder() {
    // The count is compared first, so the loop below cannot run past a table that is too short.
    if (std::size(kSettings) != kKeyCount) return false;
    // With the rows of kRelayUrl (1) and kTextUrl (2) swapped, i = 1 would meet key 2 and the
    // check would fail.
    for (int i = 0; i < kKeyCount; ++i)
        if (kSettings[i].key != i) return false;
    return true;
}
// Stops the build when a row is missing, extra or out of place; without it, kSettings[key] could
// quietly give one setting the name, default and range of another.
static_assert(inKeyOrder(), "one row per key, in the order of Key");
}  // namespace

// Other leaves the switch and shares the last return, so the function has a result on each path.
// With no default label, a compiler can warn when a new Group is not handled.
QString groupTitle(Group group) {
    switch (group) {
        case Group::Text:
            return QStringLiteral("文本服务");
        case Group::Image:
            return QStringLiteral("生图服务");
        case Group::Other:
            break;
    }
    return QStringLiteral("其他服务");
}

// The span refers to the static table itself, so it and the rows seen through it stay valid for
// the whole run. Loading and saving walk it, which puts newly written settings in Key order.
std::span<const Setting> serviceSettings() {
    return kSettings;
}

// The key is used as an index with no bounds check: it must be a real setting, below kKeyCount.
// The returned reference stays valid for the whole run.
const Setting& setting(Key key) {
    return kSettings[key];
}

// Names are read as Latin-1, so a row's name has to stay plain ASCII. Labels and defaults are
// UTF-8 and need fromUtf8 instead.
QString name(Key key) {
    return QLatin1String(kSettings[key].name);
}

// kHttpTimeout gives "ZELVOR_HTTP_TIMEOUT". The result is ASCII as long as the names are, so
// ServiceConfig's toLatin1 loses nothing.
QString envName(Key key) {
    return QStringLiteral("ZELVOR_") + name(key).toUpper();
}

std::optional<Key> keyNamed(const QString& text) {
    // Built once, on the first call; C++ makes the set-up of a local static thread-safe, and
    // afterwards the hash is only read.
    static const QHash<QString, Key> byName = [] {
        QHash<QString, Key> h;
        for (const Setting& s : kSettings) h.insert(QLatin1String(s.name), s.key);
        return h;
    }();
    // The match is exact and case-sensitive: "relay_url" is found, while "RELAY_URL" and
    // "ZELVOR_RELAY_URL" give nullopt.
    const auto it = byName.constFind(text);
    if (it == byName.constEnd()) return std::nullopt;
    return *it;
}

}  // namespace settings
