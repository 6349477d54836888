#include "media/imagecheck.h"

#include <QImageReader>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "shell/job.h"

namespace media {

namespace {

quint32 bigEndian32(const QByteArray& b, qsizetype at) {
    return quint32(uchar(b[at])) << 24 | quint32(uchar(b[at + 1])) << 16 | quint32(uchar(b[at + 2])) << 8 |
           quint32(uchar(b[at + 3]));
}

quint32 littleEndian32(const QByteArray& b, qsizetype at) {
    return quint32(uchar(b[at])) | quint32(uchar(b[at + 1])) << 8 | quint32(uchar(b[at + 2])) << 16 |
           quint32(uchar(b[at + 3])) << 24;
}

quint16 littleEndian16(const QByteArray& b, qsizetype at) {
    return quint16(uchar(b[at]) | uchar(b[at + 1]) << 8);
}

// Walks the segments up to the end marker; entropy-coded data is skipped up to the next marker.
bool jpegHasEnd(const QByteArray& b) {
    const qsizetype n = b.size();
    qsizetype i = 2;
    while (i + 1 < n) {
        if (uchar(b[i]) != 0xFF) return false;
        const uchar marker = uchar(b[i + 1]);
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        i += 2;
        if (marker == 0xD9) return true;
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
        if (i + 1 >= n) return false;
        const qsizetype length = qsizetype(uchar(b[i])) << 8 | uchar(b[i + 1]);
        if (length < 2) return false;
        i += length;
        if (i > n) return false;
        if (marker != 0xDA) continue;
        // Scan data: 0xFF is followed by 0x00 (a data byte) or a restart marker inside it.
        while (i + 1 < n) {
            const uchar next = uchar(b[i + 1]);
            if (uchar(b[i]) == 0xFF && next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) break;
            ++i;
        }
    }
    return false;
}

bool pngHasEnd(const QByteArray& b) {
    qsizetype i = 8;
    while (i + 12 <= b.size()) {
        const qint64 length = bigEndian32(b, i);
        if (length > b.size() - i - 12) return false;
        if (b.mid(i + 4, 4) == "IEND") return true;
        i += 12 + length;
    }
    return false;
}

// Run-length coded rows end with the end-of-bitmap code; a file cut before it lost rows.
bool bmpRunsHaveEnd(const QByteArray& b, qsizetype start, bool fourBit) {
    const qsizetype n = b.size();
    qsizetype i = start;
    while (i + 1 < n) {
        const uchar count = uchar(b[i]), code = uchar(b[i + 1]);
        i += 2;
        if (count != 0 || code == 0) continue;  // a run, or the end of a line
        if (code == 1) return true;             // end of the bitmap
        if (code == 2) {                        // move by the next two bytes
            i += 2;
            continue;
        }
        // code pixels stored as they are, padded to a 16-bit boundary
        const qsizetype bytes = fourBit ? (code + 1) / 2 : code;
        i += (bytes + 1) & ~qsizetype(1);
    }
    return false;
}

// Every row of pixels the headers promise is in the file.
bool bmpHasPixels(const QByteArray& b) {
    if (b.size() < 30) return false;
    const qint64 offset = littleEndian32(b, 10);
    const quint32 header = littleEndian32(b, 14);
    qint64 width = 0, height = 0;
    int bits = 0;
    quint32 compression = 0;
    if (header == 12) {  // OS/2 core header
        width = littleEndian16(b, 18);
        height = littleEndian16(b, 20);
        bits = littleEndian16(b, 24);
    } else if (header >= 40 && b.size() >= 34) {
        width = qint32(littleEndian32(b, 18));
        height = qint32(littleEndian32(b, 22));
        bits = littleEndian16(b, 28);
        compression = littleEndian32(b, 30);
    } else {
        return false;
    }
    if (width <= 0 || height == 0 || bits <= 0 || offset >= b.size()) return false;
    if (height < 0) height = -height;  // stored top row first
    switch (compression) {
        case 0:  // plain rows
        case 3:  // rows with bit fields
        case 6: {
            const qint64 rowBytes = (width * bits + 31) / 32 * 4;
            return rowBytes <= (b.size() - offset) / height;
        }
        case 1:
            return bmpRunsHaveEnd(b, offset, false);
        case 2:
            return bmpRunsHaveEnd(b, offset, true);
        default:  // embedded JPEG or PNG: the decoder decides
            return true;
    }
}

// The decode budget: pixels of the reservations held now, and a queue by ticket so that a large
// picture is not passed over for ever by small ones.
struct Budget {
    std::mutex mutex;
    std::condition_variable changed;
    qint64 inUse = 0;
    quint64 nextTicket = 0;
    quint64 serving = 0;
    std::set<quint64> gaveUp;  // tickets whose owner stopped before its turn

    void advance() {
        ++serving;
        while (gaveUp.erase(serving)) ++serving;
    }
};

Budget& budget() {
    static Budget b;
    return b;
}

}  // namespace

bool withinPixelLimit(QSize size) {
    return size.width() > 0 && size.height() > 0 && qint64(size.width()) * size.height() <= kMaxImagePixels;
}

QString pixelLimitText(QSize size) {
    return QStringLiteral("图片尺寸 %1x%2 超过%3亿像素上限")
        .arg(size.width())
        .arg(size.height())
        .arg(double(kMaxImagePixels) / 1e8);
}

void allowDecodingUpToPixelLimit() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Eight bytes a pixel: 16-bit PNGs decode to RGBA64.
        const int mb = int((kMaxImagePixels * 8) >> 20) + 64;
        const int now = QImageReader::allocationLimit();
        if (now != 0 && now < mb) QImageReader::setAllocationLimit(mb);
    });
}

bool isCompleteImageData(const QByteArray& b) {
    if (b.startsWith("\xFF\xD8")) return jpegHasEnd(b);
    if (b.startsWith("\x89PNG\r\n\x1A\n")) return pngHasEnd(b);
    if (b.startsWith("GIF8")) return b.endsWith(';');
    if (b.startsWith("RIFF") && b.size() >= 12) return qint64(littleEndian32(b, 4)) + 8 <= b.size();
    if (b.startsWith("BM")) return bmpHasPixels(b);
    return true;
}

PixelReservation::PixelReservation(qint64 pixels, const StopToken* stop) {
    // One picture never waits for more than the whole budget.
    pixels_ = std::clamp<qint64>(pixels, 0, kMaxImagePixels);
    Budget& b = budget();
    std::unique_lock lock(b.mutex);
    const quint64 ticket = b.nextTicket++;
    for (;;) {
        if (b.serving == ticket && b.inUse + pixels_ <= kMaxImagePixels) {
            b.inUse += pixels_;
            held_ = true;
            b.advance();
            b.changed.notify_all();
            return;
        }
        if (stop && stop->stopRequested()) {
            if (b.serving == ticket)
                b.advance();
            else
                b.gaveUp.insert(ticket);
            b.changed.notify_all();
            return;
        }
        // Short slices, so that a stop ends the wait at once without a hook in the token.
        b.changed.wait_for(lock, std::chrono::milliseconds(50));
    }
}

PixelReservation::~PixelReservation() {
    if (!held_) return;
    Budget& b = budget();
    std::lock_guard lock(b.mutex);
    b.inUse -= pixels_;
    b.changed.notify_all();
}

}  // namespace media
