#pragma once

#include <QByteArray>
#include <QString>

// Row crops of baseline and progressive JPEG data without decoding: the kept blocks keep their DCT
// coefficients, and every marker (EXIF, ICC, comments) is copied.
namespace jpegcrop {

struct Header {
    int width = 0;
    int height = 0;
    int mcuHeight = 0;  // rows of one iMCU: 8 or 16
};

// False when the data is not a JPEG that the transform understands.
bool readHeader(const QByteArray& jpeg, Header& header);

// The image's rows top .. top + rows - 1, or empty (with why) when top is not on an iMCU boundary,
// the range is outside the image, or the data cannot be transformed.
QByteArray cropRows(const QByteArray& jpeg, int top, int rows, QString* why = nullptr);

}  // namespace jpegcrop
