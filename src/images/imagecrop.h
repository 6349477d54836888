#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

class StopToken;

namespace imagecrop {

// Cutting rows off the top or bottom of pictures: losslessly for JPEG where the blocks allow it,
// otherwise decoded, cropped and encoded again. Every crop replaces its file only once the new
// picture is complete.

// Rows left of height after cutting percent of it: H x (1 - p/100), truncated.
int keptRows(int height, int percent);

enum class CropSide { Bottom, Top };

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
// Where a crop puts the uncropped picture before the cropped one takes its name (the trash, so undo can
// bring it back). keep moves it away (false with reason: the crop is not made); giveBack returns it when
// the cropped picture could not be written after all. Both are called from the workers of cropFiles at once.
struct KeepOriginal {
    std::function<bool(const QString& path, QString* reason)> keep;
    std::function<void(const QString& path)> giveBack;
};
// With keep, the uncropped picture is moved away first and the cropped one written as a new file at
// path (see KeepOriginal).
CropOutcome cropInPlace(const QString& path, int percent, CropSide side, const StopToken* stop = nullptr,
                        const KeepOriginal* keep = nullptr);

// Crops every file of paths as cropInPlace does, on up to eight cores. Links and other non-regular
// files are left (NotRegular), and so is a file met under an earlier path already (Repeated).
// report gets each file's outcome on the calling thread, in list order, as soon as it and those
// before it are done; files not taken before a stop come as Stopped.
void cropFiles(const QStringList& paths, int percent, CropSide side, const StopToken* stop,
               const std::function<void(qsizetype, const CropOutcome&)>& report, const KeepOriginal* keep = nullptr);

// Saves source without the bottom percent of its height (format from target's extension, JPEG
// quality 80). Empty target: over the source. No result; callers test the target file.
void CropBottomByPercent(const QString& source, const QString& target, int percent);

// Row crops of baseline and progressive JPEG data without decoding: the kept blocks keep their DCT
// coefficients, and every marker (EXIF, ICC, comments) is copied.
namespace jpeg {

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

}  // namespace jpeg

}  // namespace imagecrop
