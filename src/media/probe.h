#pragma once

#include <QSize>
#include <QString>

namespace media {

// Display size of a video (rotation applied); 0 x 0 when unreadable.
QSize VideoFrameSize(const QString& path);
// Size from the image header (JPEG, GIF, PNG, BMP); 0 x 0 when unreadable.
QSize ImageFileSize(const QString& path);
// Length of a video in seconds from its container (or its streams' timestamps); negative when unknown.
double VideoDurationSeconds(const QString& path);

}  // namespace media
