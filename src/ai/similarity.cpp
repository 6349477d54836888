/*
 * Posts two texts and the key as a form to the similarity service and reads a number from the
 * "data" field of its JSON answer. checkSimilarity checks in stages, from address and status
 * through completeness to content, and returns at the first failure with its reason.
 * similarityPercent turns such a number into a whole percentage for display.
 */
#include "ai/similarity.h"

#include <algorithm>
#include <cmath>

#include "net/apihttp.h"
#include "shell/serviceconfig.h"
#include "textkit/json.h"

namespace {
constexpr int kTimeoutSeconds = 30;
// The answer is one small JSON object; anything larger is not from the service.
constexpr qint64 kMaxAnswerBytes = 64 * 1024;
}  // namespace

SimilarityAnswer checkSimilarity(const ServiceConfig& config, const QString& text1, const QString& text2,
                                 const StopToken* stop) {
    // A failure carries 0.0, which can also be a real score; only the text, empty on success,
    // tells them apart.
    const auto fail = [](const QString& why) { return SimilarityAnswer{0.0, why}; };
    const QString base = config.baseAddress(settings::kSimilarityUrl);
    if (base.isEmpty()) return fail(QStringLiteral("未设置相似度检测地址，请在【服务设置】中填写"));

    textkit::JsonTable form;
    form.setText(QStringLiteral("text1"), text1);
    form.setText(QStringLiteral("text2"), text2);
    form.setText(QStringLiteral("key"), config.value(settings::kSimilarityKey));

    net::ApiHttpOptions o;
    o.url = base + QStringLiteral("/text_xiangsi_yange");
    o.method = 1;
    // toLatin1 keeps only Latin-1 characters, so the form text has to arrive here already encoded.
    o.bodyBytes = form.toFormText(QStringLiteral("UTF-8")).toLatin1();
    o.timeout = kTimeoutSeconds;
    o.totalTimeout = kTimeoutSeconds;
    o.maxBodyBytes = kMaxAnswerBytes;
    o.stop = stop;
    const net::ApiHttpResult r = net::ApiHttpRequest(o);
    const int status = r.statusCode();
    if (status == 0) return fail(QStringLiteral("相似度检测服务没有答复：") + r.statusLine());
    if (status == 401 || status == 403)
        return fail(QStringLiteral("相似度检测服务拒绝了密钥（HTTP %1），请在【服务设置】中检查密钥").arg(status));
    if (status < 200 || status > 299)
        return fail(QStringLiteral("相似度检测服务返回错误（HTTP %1），没有得到结果").arg(status));
    // Checked after the status, so an error answer that was also cut off is still reported by its
    // HTTP number.
    if (!r.complete) return fail(QStringLiteral("相似度检测服务的答复不完整（过大、超时或连接中断）"));

    if (r.bytes.trimmed().isEmpty()) return fail(QStringLiteral("相似度检测服务的答复为空"));
    textkit::JsonTable answer;
    if (!answer.loadJson(r.text)) return fail(QStringLiteral("相似度检测服务的答复不是 JSON"));
    // find gives end() when the top level is not an object, so an array or a bare number ends in
    // the last failure.
    const auto data = answer.json().find("data");
    if (data != answer.json().end()) {
        if (data->is_number()) return {data->get<double>(), {}};
        if (data->is_string()) {
            bool number = false;
            const double value = QString::fromStdString(data->get<std::string>()).trimmed().toDouble(&number);
            if (number && std::isfinite(value)) return {value, {}};
        }
    }
    return fail(QStringLiteral("相似度检测服务的答复里没有相似度（data）"));
}

// Expects a fraction and rounds down: 0.999 gives 99, 1.2 is clamped to 100 and -0.1 to 0. NaN and
// infinity give 0 before the conversion to int, which is undefined for them.
int similarityPercent(double number) {
    if (!std::isfinite(number)) return 0;
    // A hair above the floor, so 0.57 shows 57 and not the 56 its binary form would give.
    const double percent = std::floor(number * 100.0 + 1e-9);
    return int(std::clamp(percent, 0.0, 100.0));
}
