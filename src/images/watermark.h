#pragma once

#include <QString>

class JobRegistry;
class StopToken;
struct JobContext;

// Cutting a watermark strip off the top or bottom of pictures, in place.
enum class CropSide { Bottom, Top };

// Rows left of height after cutting percent of it: H x (1 - p/100), truncated.
int keptRows(int height, int percent);

struct CropOutcome {
    enum Kind {
        Lossless,
        Reencoded,
        Unreadable,
        Unsupported,
        TooSmall,
        WriteFailed,
        Incomplete,  // cut or damaged: the decoder would fill the gap with grey
        TooLarge,    // beyond kMaxImagePixels (reason shows the size)
        NotRegular,  // a link or other non-regular file: the crop would land on the file it points at
        Repeated,    // the job met this file under an earlier path already (reason: its number)
        Stopped,     // a stop came first
    } kind = Unreadable;
    QString reason;  // for WriteFailed, TooLarge and Repeated
    bool changed() const { return kind == Lossless || kind == Reencoded; }
};
// Crops the regular file at path and replaces it only once the new picture is complete; on any
// failure, or a stop, the file stays as it was. percent must be 1..99. A cut or damaged picture, or
// one whose header names more than kMaxImagePixels, is refused before any decode. A JPEG whose kept
// rows start on a block boundary and that is not stored rotated is cropped without re-encoding; others
// are decoded (rotation applied), cropped and saved in the format of their extension (JPEG at quality
// 80). The memory of crops running at once is bounded by one shared pixel budget.
CropOutcome cropInPlace(const QString& path, int percent, CropSide side, const StopToken* stop = nullptr);

void watermarkJob(JobContext& ctx);

void registerWatermarkTools(JobRegistry& r);
