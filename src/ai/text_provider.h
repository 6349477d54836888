#pragma once

#include <QString>

class ServiceConfig;
class StopToken;

// The relay: GET relay_url + "/ai_z?km=KEY&u_t=PROMPT"; the UTF-8 body as text, empty on failure.
// Each call has a total deadline (the provider's time-out) and a size cap (max_text_mb); when failure
// is given, a call ended by either says so there in one short line.
QString askRelay(const ServiceConfig& config, const QString& prompt, const StopToken* stop = nullptr,
                 QString* failure = nullptr);

// The configured text provider (relay or OpenAI-compatible). Always answers in the relay's
// contract: a JSON text whose member "data" is the answer; empty on failure.
QString askText(const ServiceConfig& config, const QString& prompt, const StopToken* stop = nullptr,
                QString* failure = nullptr);
bool textProviderConfigured(const ServiceConfig& config);

// A reasoning model's answer without its "<think>...</think>" block (also when the opening tag is
// missing) and without the blank lines after it. An answer that opens a block and never closes it
// is all reasoning and gives an empty text.
QString withoutThinking(const QString& answer);
