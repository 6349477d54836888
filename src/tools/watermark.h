#pragma once

#include <QString>

class JobRegistry;
struct JobContext;

// Cutting a watermark strip off the top or bottom of pictures, in place.
enum class CropSide { Bottom, Top };

// Rows left of height after cutting percent of it: H x (1 - p/100), truncated.
int keptRows(int height, int percent);

struct CropOutcome {
    enum Kind { Lossless, Reencoded, Unreadable, Unsupported, TooSmall, WriteFailed } kind = Unreadable;
    QString reason;  // for WriteFailed
    bool changed() const { return kind == Lossless || kind == Reencoded; }
};
// Crops the picture at path and replaces it only once the new one is complete; on any failure the
// file stays as it was. percent must be 1..99. A JPEG whose kept rows start on a block boundary and
// that is not stored rotated is cropped without re-encoding; others are decoded (rotation applied),
// cropped and saved in the format of their extension (JPEG at quality 80).
CropOutcome cropInPlace(const QString& path, int percent, CropSide side);

void watermarkJob(JobContext& ctx);

void registerWatermarkTools(JobRegistry& r);
