#pragma once

#include <QString>

class ServiceConfig;
class StopToken;

// The relay: GET relay_url + "/ai_z?km=KEY&u_t=PROMPT"; the UTF-8 body as text, empty on failure.
QString askRelay(const ServiceConfig& config, const QString& prompt, const StopToken* stop = nullptr);

// The configured text provider (relay or OpenAI-compatible). Always answers in the relay's
// contract: a JSON text whose member "data" is the answer; empty on failure.
QString askText(const ServiceConfig& config, const QString& prompt, const StopToken* stop = nullptr);
bool textProviderConfigured(const ServiceConfig& config);
