#pragma once

#include <QString>

struct AiRequest;
class ServiceConfig;
class StopToken;

// A prompt in; an answer text out that is empty on failure and carries each image address as
// originUrl":"ADDRESS". Safe to call from several jobs at once. When failure is given, a failed call
// says there in one short line why (never a secret or the service's own text).
QString GenerateImage(const ServiceConfig& config, const QString& prompt, const StopToken* stop = nullptr,
                      QString* failure = nullptr);
// The same, tried again while the service is busy as request says (batch jobs).
QString GenerateImage(const ServiceConfig& config, const QString& prompt, const AiRequest& request,
                      QString* failure = nullptr);
bool imageProviderConfigured(const ServiceConfig& config);

// The start-up line: "初始化成功" when the provider is configured, else where to set it.
QString imageProviderStartLine(const ServiceConfig& config);

// Whether an address from an answer may be fetched: http(s), scheme-less (fetched as http), or a
// file that GenerateImage itself wrote. Anything else (other files, other schemes) is refused.
bool imageAddressUsable(const QString& address);
// Deletes the file behind an address that GenerateImage wrote (b64 answers) once it was fetched.
void releaseImageAddress(const QString& address);
