#pragma once

#include <QByteArray>
#include <QString>

// Row crops of baseline and progressive JPEG data without decoding: the kept blocks keep their DCT
// coefficients, and every marker (EXIF, ICC, comments) is copied.
namespace jpegcrop {

struct Header {
    int width = 0;
    int height = 0;
    int mcuHeight = 0;    // rows of one iMCU: 8 or 16
    int colorspace = -1;  // TJCS_*
};

// False when the data is not a JPEG that the transform understands.
bool readHeader(const QByteArray& jpeg, Header& header);

struct Cropped {
    enum Kind {
        Done,        // jpeg holds the kept rows
        NotAligned,  // top is not on an iMCU boundary
        TooLarge,    // the header names more than kMaxImagePixels; nothing was read past it
        Damaged,     // the data is cut or corrupt (the decoder would fill it in); never to be saved
        Failed,      // not a JPEG the transform handles, or the range is outside the image
    } kind = Failed;
    QByteArray jpeg;
    QString why;  // for everything but Done
};

// The image's rows top .. top + rows - 1.
Cropped cropRows(const QByteArray& jpeg, int top, int rows);

// True when every scan decodes without a warning: a cut or corrupt JPEG decodes too, its missing part
// filled with grey, and says so only in a warning. Needs a fraction of a full decode's memory.
bool decodesCleanly(const QByteArray& jpeg);

}  // namespace jpegcrop
