#pragma once

#include <QString>
#include <functional>

class StopToken;

enum class ExistingFilePolicy { Replace = 0, Number = 1, Skip = 2 };

// Bytes received so far and expected (0 while unknown), on the downloading thread.
using DownloadProgress = std::function<void(qint64 done, qint64 total)>;

// Fetches url into target (no cache). A failed download leaves no partial file at the target.
// "://"-less addresses get "http://"; file:// addresses are copied. The target's folder must exist.
bool DownloadToFile(const QString& url, const QString& target, ExistingFilePolicy policy,
                    const StopToken* stop = nullptr, int timeoutSeconds = 0, const DownloadProgress& progress = {});

// Saves source without the bottom percent of its height (format from target's extension, JPEG
// quality 80). Empty target: over the source. No result; callers test the target file.
void CropBottomByPercent(const QString& source, const QString& target, int percent);
