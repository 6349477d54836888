#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "ai/retry.h"

class ServiceConfig;
class StopToken;

// What a text request gave: the answer, or why there is none.
struct TextAnswer {
    QString text;      // the relay's contract: a JSON object whose member "data" is the answer; empty on failure
    QString failure;   // why there is no answer, one short line without the key; empty when text is usable
    int status = 0;    // the answer's HTTP status; 0 when none arrived
    int requests = 0;  // requests sent for it, retries included
    // Tokens the service counted (OpenAI-compatible "usage"); hasUsage false when it said nothing.
    bool hasUsage = false;
    qint64 promptTokens = 0;
    qint64 completionTokens = 0;
    bool ok() const { return failure.isEmpty(); }
};

using TextRequest = AiRequest;

// The relay: GET relay_url + "/ai_z?km=KEY&u_t=PROMPT"; the UTF-8 body as text. Only a 2xx answer
// holding a JSON object with a member "data" is an answer; anything else is a failure. A reasoning
// model's thoughts are left out of "data". Each call has a total deadline (the provider's time-out)
// and a size cap (max_text_mb).
TextAnswer askRelay(const ServiceConfig& config, const QString& prompt, const StopToken* stop = nullptr);
TextAnswer askRelay(const ServiceConfig& config, const QString& prompt, const TextRequest& request);

// The configured text provider (relay or OpenAI-compatible), answering in the relay's contract and
// with its rules; a reasoning model's thoughts are left out of "data".
TextAnswer askText(const ServiceConfig& config, const QString& prompt, const StopToken* stop = nullptr);
TextAnswer askText(const ServiceConfig& config, const QString& prompt, const TextRequest& request);

// Whether the configured provider can carry pictures: an OpenAI-compatible server can, the relay (a
// GET with the prompt in its address) cannot.
bool textProviderTakesPictures(const ServiceConfig& config);

// The OpenAI-compatible chat request with pictures: one user message whose content is the prompt's
// text part, then one image_url part per JPEG ("data:image/jpeg;base64,..."), the form Ollama and
// llama.cpp's server take as well. Answered as askText answers. A body larger than
// vision_max_request_mb is never sent (the failure says so), nor any request to the relay.
TextAnswer askTextWithPictures(const ServiceConfig& config, const QString& prompt, const QList<QByteArray>& jpegs,
                               const TextRequest& request);
// The size in bytes of that request's body for pictures of these sizes (in bytes, as JPEG), computed
// without building it.
qint64 pictureRequestBytes(const ServiceConfig& config, const QString& prompt, const QList<qint64>& jpegSizes);

// A reasoning model's answer without its "<think>...</think>" block (also when the opening tag is
// missing) and without the blank lines after it. An answer that opens a block and never closes it
// is all reasoning and gives an empty text.
QString withoutThinking(const QString& answer);

bool textProviderConfigured(const ServiceConfig& config);
