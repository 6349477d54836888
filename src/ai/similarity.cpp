#include "ai/similarity.h"

#include <algorithm>
#include <cmath>

#include "services/apihttp.h"
#include "services/json.h"
#include "shell/serviceconfig.h"

namespace {
constexpr int kTimeoutSeconds = 30;
// The answer is one small JSON object; anything larger is not from the service.
constexpr qint64 kMaxAnswerBytes = 64 * 1024;
}  // namespace

double checkSimilarity(const ServiceConfig& config, const QString& text1, const QString& text2, const StopToken* stop,
                       QString* failure) {
    const auto fail = [failure](const QString& why) {
        if (failure) *failure = why;
        return 0.0;
    };
    if (failure) failure->clear();
    const QString base = config.baseAddress(QStringLiteral("similarity_url"));
    if (base.isEmpty()) return fail(QStringLiteral("未设置相似度检测地址，请在【服务设置】中填写"));

    JsonTable form;
    form.setText(QStringLiteral("text1"), text1);
    form.setText(QStringLiteral("text2"), text2);
    form.setText(QStringLiteral("key"), config.value(QStringLiteral("similarity_key")));

    ApiHttpOptions o;
    o.url = base + QStringLiteral("/text_xiangsi_yange");
    o.method = 1;
    o.bodyBytes = form.toFormText(QStringLiteral("UTF-8")).toLatin1();
    o.timeout = kTimeoutSeconds;
    o.totalTimeout = kTimeoutSeconds;
    o.maxBodyBytes = kMaxAnswerBytes;
    o.stop = stop;
    const ApiHttpResult r = ApiHttpRequest(o);
    if (!r.complete) return fail(QStringLiteral("相似度检测服务没有答复：") + r.status);

    JsonTable answer;
    if (!answer.loadJson(r.text)) return fail(QStringLiteral("相似度检测服务的答复不是 JSON"));
    const auto data = answer.json().find("data");
    if (data == answer.json().end()) return 0.0;
    if (data->is_number()) return data->get<double>();
    if (data->is_string()) return QString::fromStdString(data->get<std::string>()).trimmed().toDouble();
    return 0.0;
}

int similarityPercent(double number) {
    if (!std::isfinite(number)) return 0;
    // A hair above the floor, so 0.57 shows 57 and not the 56 its binary form would give.
    const double percent = std::floor(number * 100.0 + 1e-9);
    return int(std::clamp(percent, 0.0, 100.0));
}
