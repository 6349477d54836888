#pragma once

#include <QImage>
#include <QString>

#include "shell/settingkeys.h"

class ServiceConfig;
class StopToken;
namespace net {
struct HttpRequestOptions;
struct HttpResult;
}  // namespace net

// What one short request to a service gave: the first line of its answer, or why it failed.
// The text never holds the service's key.
struct ServiceCheck {
    bool ok = false;
    QString text;
    // The text service only, once its question was answered: whether the model answered a question about
    // a picture from the picture (visionOk), in one line; empty when that was not asked.
    bool visionOk = false;
    QString vision;
};

// Asks the configured text service a one-word question, exactly the way the jobs ask; an
// OpenAI-compatible one is then also asked about a picture (makeVisionProbe), as the content rename
// asks.
ServiceCheck checkTextService(const ServiceConfig& config, const StopToken* stop = nullptr);

// The picture of the vision check: a square of one colour with one white digit drawn in seven
// segments, colour and digit picked from seed. A model that does not see the picture can only guess
// them: both right by chance once in 24 checks.
struct VisionProbe {
    QImage picture;
    QString colour;  // "红色", "绿色" or "蓝色"
    int digit = 0;   // 2..9
};
VisionProbe makeVisionProbe(quint32 seed);
// How an answer to the probe's question reads: it names the colour and the digit, one of them, neither.
enum class VisionVerdict { Saw, Half, Blind };
VisionVerdict judgeVisionAnswer(const QString& answer, const VisionProbe& probe);
// Reaches the image service without having a picture made (the model list of an OpenAI-compatible
// service; the plain service gets a short prompt, the only request it knows).
ServiceCheck checkImageService(const ServiceConfig& config, const StopToken* stop = nullptr);

// Why a job cannot use a service's answer, in one short line that starts with service ("文本服务"):
// no answer (with the reason), larger than the cap of capSetting, not done within seconds, or a
// status outside 2xx. Empty when a 2xx answer arrived.
QString answerFailure(const net::HttpResult& r, const QString& service, int seconds, qint64 capBytes,
                      settings::Key capSetting);

namespace servicecheck {
// Seconds a check may take at most, whatever the jobs' time-out.
constexpr int kSeconds = 30;
// Why a transfer failed (unreachable, time-out, too large, HTTP status, key refused); empty when a
// 2xx answer arrived.
QString failureOf(const net::HttpResult& r, int seconds);
// Sends a check's request: the whole answer within kSeconds (or the jobs' shorter time-out) and no
// larger than max_text_mb. *failure gets failureOf (empty when a 2xx answer arrived).
net::HttpResult ask(const ServiceConfig& config, const net::HttpRequestOptions& options, QString* failure);
// The first non-blank line, at most 200 characters, with every occurrence of secret masked.
QString firstLine(const QString& text, const QString& secret);
}  // namespace servicecheck
