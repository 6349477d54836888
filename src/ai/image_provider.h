#pragma once

#include <QString>

class ServiceConfig;
class StopToken;

// A prompt in; an answer text out that is empty on failure and carries each image address as
// originUrl":"ADDRESS". Safe to call from several jobs at once.
QString GenerateImage(const ServiceConfig& config, const QString& prompt, const StopToken* stop = nullptr);
bool imageProviderConfigured(const ServiceConfig& config);
