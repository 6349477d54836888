#pragma once

#include <QString>
#include <optional>
#include <span>

// The service settings, one row each: the key in section 服务 of the settings file, the variable
// ZELVOR_<KEY> that wins over it, what an unset value reads as, the range of a number, and where
// 服务设置 shows it. Code names a setting by its constant (settings::kRelayUrl), never by its text,
// so a misspelt key does not compile; ServiceConfig takes nothing else.
namespace settings {

// In the order the settings file and zelvor-cli's list of variables keep: a new setting goes last.
enum Key : int {
    kTextProvider,
    kRelayUrl,
    kTextUrl,
    kServiceKey,
    kTextModel,
    kImageProvider,
    kImageUrl,
    kImageKey,
    kImageModel,
    kSimilarityUrl,
    kSimilarityKey,
    kComponentUrl,
    kFfmpegSha256,
    kUpdateUrl,
    kImageset1Url,
    kImageset2Url,
    kImageset3Url,
    kEchoUrl,
    kProxyEchoUrl,
    kEchoTxtName,
    kHttpTimeout,
    kMaxTextMb,
    kMaxImageMb,
    kDnsServer,
    kUpdatePubkey,
    kAiParallel,
    kAiRetries,
    kImageParallel,
    kNotifyDone,
    kJournalDays,
    kJournalRuns,
    kVisionLongSide,
    kVisionMaxRequestMb,
    kKeyCount
};

enum class Kind {
    Text,       // as typed (an address, a name, a key)
    Choice,     // one of the row's choices
    Whole,      // a whole number within low..high
    Megabytes,  // a positive number of megabytes, fractions allowed
};

// The three groups of 服务设置, top to bottom.
enum class Group { Text, Image, Other };
QString groupTitle(Group group);  // "文本服务", "生图服务", "其他服务"

struct Choice {
    const char* value;  // what the settings file keeps
    const char* shown;  // what the dialog shows
};

struct Setting {
    Key key;
    const char* name;  // "relay_url": the file's key, the dialog field's objectName
    Group group;
    const char* label;              // the dialog's label
    const char* defaultValue = "";  // what an unset or empty value reads as; "": the reader's own
    Kind kind = Kind::Text;
    int low = 0;  // Whole: the range
    int high = 0;
    bool clamp = false;                  // Whole: out of range reads as the nearest bound, else as the default
    std::span<const Choice> choices;     // Choice: in the dialog's order
    const char* keychainName = nullptr;  // a secret's keyring entry ("文本服务密钥"); secrets never reach the file

    bool secret() const { return keychainName != nullptr; }
};

// Every row, in Key order.
std::span<const Setting> serviceSettings();
const Setting& setting(Key key);
QString name(Key key);
QString envName(Key key);  // kRelayUrl -> "ZELVOR_RELAY_URL"
// The key a text names (a settings file's key, a dialog field's objectName); none for any other text.
std::optional<Key> keyNamed(const QString& name);

}  // namespace settings
