#include "similar/fingerprint.h"

#include <turbojpeg.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "media/imagecheck.h"

namespace similar {
namespace {

constexpr int kGrid = 32;            // a window is averaged to kGrid x kGrid before its DCT
constexpr int kFrequencies = 12;     // rows (and columns) of the DCT the hashes use
constexpr float kFlatSpread = 1.5f;  // a window whose shades spread less than this is one shade
// PNG, GIF and BMP hold at most a few thousand pixels per byte even of one shade (deflate and LZW reach
// about a thousand to one); what claims far more is refused before decoding.
constexpr qint64 kMaxPixelsPerByte = 20000;

// Source cells [first, first + weights.size()) and how much each covers one destination cell.
struct Taps {
    int first = 0;
    std::vector<float> weights;
};

// Destination cells of length (to - from) / count over source cells of length 1, each the average of
// what it covers (for a cell smaller than a source cell: the cells under it).
std::vector<Taps> areaTaps(double from, double to, int sourceLength, int count) {
    std::vector<Taps> taps(static_cast<size_t>(count));
    const double cell = (to - from) / count;
    for (int j = 0; j < count; ++j) {
        const double a = from + j * cell, b = a + cell;
        const int first = std::clamp(int(std::floor(a)), 0, sourceLength - 1);
        const int last = std::clamp(int(std::ceil(b)) - 1, first, sourceLength - 1);
        Taps& t = taps[size_t(j)];
        t.first = first;
        double sum = 0;
        for (int k = first; k <= last; ++k) {
            const double w = std::max(0.0, std::min(b, double(k + 1)) - std::max(a, double(k)));
            t.weights.push_back(float(w));
            sum += w;
        }
        if (sum <= 0) {
            t.weights.assign(1, 1.f);
            sum = 1;
        }
        for (float& w : t.weights) w = float(w / sum);
    }
    return taps;
}

// The DCT basis of the low frequencies over kGrid samples.
const std::array<std::array<float, kGrid>, kFrequencies>& basis() {
    static const auto table = [] {
        std::array<std::array<float, kGrid>, kFrequencies> t{};
        for (int u = 0; u < kFrequencies; ++u)
            for (int x = 0; x < kGrid; ++x)
                t[size_t(u)][size_t(x)] = float(std::cos((2 * x + 1) * u * std::numbers::pi / (2 * kGrid)));
        return t;
    }();
    return table;
}

// The frequencies the hashes keep, as (vertical, horizontal): first the 64 of the coarse hash (8x8
// without the mean, and (8, 0)), then the 64 of the fine one, the lowest of those left up to 12x12.
struct Frequency {
    int v, u;
};
const std::array<Frequency, 128>& frequencies() {
    static const auto list = [] {
        std::array<Frequency, 128> f{};
        int n = 0;
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u)
                if (v || u) f[size_t(n++)] = {v, u};
        f[size_t(n++)] = {8, 0};
        std::vector<Frequency> rest;
        for (int v = 0; v < kFrequencies; ++v)
            for (int u = 0; u < kFrequencies; ++u)
                if ((v >= 8 || u >= 8) && !(v == 8 && u == 0)) rest.push_back({v, u});
        std::stable_sort(rest.begin(), rest.end(), [](Frequency a, Frequency b) { return a.v + a.u < b.v + b.u; });
        for (int k = 0; n < 128; ++k) f[size_t(n++)] = rest[size_t(k)];
        return f;
    }();
    return list;
}

// One bit per coefficient from `from`: its sign (a change of brightness scales them all, and the mean is
// not among them).
quint64 signBits(const std::array<float, 128>& c, int from) {
    quint64 bits = 0;
    for (int i = 0; i < 64; ++i)
        if (c[size_t(from + i)] > 0) bits |= quint64(1) << i;
    return bits;
}

}  // namespace

Thumb thumbFromPlane(const unsigned char* plane, int width, int height, qsizetype stride) {
    Thumb t;
    if (!plane || width <= 0 || height <= 0) return t;
    t.width = kThumbWidth;
    t.height = std::clamp(int(std::lround(double(height) * kThumbWidth / width)), 1, kMaxThumbRows);
    // Rows beyond the thumb's shape (a picture taller than it holds) are left out, not squeezed in.
    const double rowsUsed = std::min<double>(height, double(t.height) * width / kThumbWidth);
    const std::vector<Taps> across = areaTaps(0, width, width, t.width);
    const std::vector<Taps> down = areaTaps(0, rowsUsed, height, t.height);
    std::vector<float> row(static_cast<size_t>(width));
    t.luma.assign(size_t(t.width) * size_t(t.height), 0.f);
    for (int y = 0; y < t.height; ++y) {
        std::fill(row.begin(), row.end(), 0.f);
        const Taps& d = down[size_t(y)];
        for (size_t k = 0; k < d.weights.size(); ++k) {
            const unsigned char* src = plane + (d.first + qsizetype(k)) * stride;
            const float w = d.weights[k];
            for (int x = 0; x < width; ++x) row[size_t(x)] += w * src[x];
        }
        float* out = t.luma.data() + size_t(y) * size_t(t.width);
        for (int x = 0; x < t.width; ++x) {
            const Taps& a = across[size_t(x)];
            float sum = 0;
            for (size_t k = 0; k < a.weights.size(); ++k) sum += a.weights[k] * row[size_t(a.first) + k];
            out[x] = sum;
        }
    }
    return t;
}

WindowHash hashRegion(const Thumb& thumb, double top, double bottom) {
    WindowHash h;
    if (thumb.empty() || bottom <= top) return h;
    const std::vector<Taps> across = areaTaps(0, thumb.width, thumb.width, kGrid);
    const std::vector<Taps> down = areaTaps(top, bottom, thumb.height, kGrid);
    std::array<std::array<float, kGrid>, kGrid> grid{};
    std::vector<float> row(static_cast<size_t>(thumb.width));
    double sum = 0, squares = 0;
    for (int y = 0; y < kGrid; ++y) {
        std::fill(row.begin(), row.end(), 0.f);
        const Taps& d = down[size_t(y)];
        for (size_t k = 0; k < d.weights.size(); ++k) {
            const float* src = thumb.luma.data() + size_t(d.first + int(k)) * size_t(thumb.width);
            for (int x = 0; x < thumb.width; ++x) row[size_t(x)] += d.weights[k] * src[x];
        }
        for (int x = 0; x < kGrid; ++x) {
            const Taps& a = across[size_t(x)];
            float v = 0;
            for (size_t k = 0; k < a.weights.size(); ++k) v += a.weights[k] * row[size_t(a.first) + k];
            grid[size_t(y)][size_t(x)] = v;
            sum += v;
            squares += double(v) * v;
        }
    }
    const double n = kGrid * kGrid, mean = sum / n;
    if (std::sqrt(std::max(0.0, squares / n - mean * mean)) < kFlatSpread) return h;

    const auto& b = basis();
    // Columns first: t[v][x] = sum over y of basis[v][y] * grid[y][x].
    std::array<std::array<float, kGrid>, kFrequencies> t{};
    for (int v = 0; v < kFrequencies; ++v)
        for (int y = 0; y < kGrid; ++y) {
            const float w = b[size_t(v)][size_t(y)];
            for (int x = 0; x < kGrid; ++x) t[size_t(v)][size_t(x)] += w * grid[size_t(y)][size_t(x)];
        }
    std::array<float, 128> plain{}, mirrored{};
    const auto& f = frequencies();
    for (int i = 0; i < 128; ++i) {
        float c = 0;
        for (int x = 0; x < kGrid; ++x)
            c += b[size_t(f[size_t(i)].u)][size_t(x)] * t[size_t(f[size_t(i)].v)][size_t(x)];
        plain[size_t(i)] = c;
        mirrored[size_t(i)] = f[size_t(i)].u % 2 ? -c : c;
    }
    h.plain = signBits(plain, 0);
    h.mirrored = signBits(mirrored, 0);
    h.fine = signBits(plain, 64);
    h.fineMirrored = signBits(mirrored, 64);
    h.valid = true;
    return h;
}

double stepShare(int step) {
    return 0.15 * std::pow(1.15, step);
}

PicturePrint printFromThumb(const Thumb& thumb, QSize size) {
    PicturePrint p;
    p.size = size;
    if (thumb.empty()) return p;
    const double share = double(thumb.height) / thumb.width;
    int step = -1;
    // A little slack, so rounding the thumb's rows never drops a step the picture's shape has.
    while (step + 1 < kLadderSteps && stepShare(step + 1) <= share * 1.0005) ++step;
    if (step < 0) return p;
    bool any = false;
    for (int i = 0; i < 2 && step - i >= 0; ++i) {
        const double rows = stepShare(step - i) * thumb.width;
        const double bottom = std::min<double>(thumb.height, rows);
        p.windows[Top][size_t(i)] = hashRegion(thumb, 0, bottom);
        p.windows[Bottom][size_t(i)] = hashRegion(thumb, std::max(0.0, thumb.height - rows), thumb.height);
        any = any || p.windows[Top][size_t(i)].valid || p.windows[Bottom][size_t(i)].valid;
    }
    if (any) p.step = step;
    return p;
}

int printDistance(const PicturePrint& a, const PicturePrint& b, int coarseLimit) {
    int best = kNoMatch;
    if (!a.usable() || !b.usable()) return best;
    for (int anchor = 0; anchor < 2; ++anchor)
        for (int s = std::min(a.step, b.step); s >= std::max(a.step, b.step) - 1 && s >= 0; --s) {
            const WindowHash* x = a.at(anchor, s);
            const WindowHash* y = b.at(anchor, s);
            if (!x || !y || !x->valid || !y->valid) continue;
            if (const int c = distance(x->plain, y->plain); c <= coarseLimit)
                best = std::min(best, c + distance(x->fine, y->fine));
            if (const int c = distance(x->mirrored, y->plain); c <= coarseLimit)
                best = std::min(best, c + distance(x->fineMirrored, y->fine));
        }
    return best;
}

namespace {
using TjHandle = std::unique_ptr<void, int (*)(tjhandle)>;

// The largest reduction of the decoder that still leaves twice the thumb's width to average from.
tjscalingfactor jpegScale(int width) {
    int n = 0;
    tjscalingfactor* all = tjGetScalingFactors(&n);
    tjscalingfactor best{1, 1};
    for (int i = 0; all && i < n; ++i) {
        const tjscalingfactor f = all[i];
        if (f.num > f.denom) continue;
        if (TJSCALED(width, f) >= 2 * kThumbWidth && f.num * best.denom < best.num * f.denom) best = f;
    }
    return best;
}

bool isJpeg(const QByteArray& b) {
    return b.size() >= 3 && uchar(b[0]) == 0xFF && uchar(b[1]) == 0xD8 && uchar(b[2]) == 0xFF;
}

Decoded decodeJpeg(const QByteArray& bytes, bool* tryQt) {
    Decoded d;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto length = static_cast<unsigned long>(bytes.size());
    TjHandle tj(tjInitDecompress(), tjDestroy);
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    if (!tj || tjDecompressHeader3(tj.get(), data, length, &width, &height, &subsamp, &colorspace) != 0) {
        d.problem = QStringLiteral("无法读取图片");
        return d;
    }
    d.size = QSize(width, height);
    if (!media::withinPixelLimit(d.size)) {
        d.problem = media::pixelLimitText(d.size);
        return d;
    }
    if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {  // no grey output from these
        *tryQt = true;
        return d;
    }
    const tjscalingfactor f = jpegScale(width);
    const int w = TJSCALED(width, f), h = TJSCALED(height, f);
    std::vector<unsigned char> grey(static_cast<size_t>(w) * size_t(h));
    if (tjDecompress2(tj.get(), data, length, grey.data(), w, w, h, TJPF_GRAY, TJFLAG_FASTDCT) != 0 &&
        tjGetErrorCode(tj.get()) != TJERR_WARNING) {
        d.problem = QStringLiteral("图片已损坏（") + QString::fromUtf8(tjGetErrorStr2(tj.get())) + u'）';
        return d;
    }
    d.thumb = thumbFromPlane(grey.data(), w, h, w);
    return d;
}

Decoded decodeWithQt(const QByteArray& bytes, const StopToken* stop) {
    Decoded d;
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    const QByteArray format = reader.format();
    static const QList<QByteArray> known{"jpeg", "jpg", "png", "bmp", "gif", "webp"};
    if (!known.contains(format)) {
        d.problem = format.isEmpty() ? QStringLiteral("无法识别的图片格式")
                                     : QStringLiteral("不支持的图片格式（") + QString::fromLatin1(format) + u'）';
        return d;
    }
    d.size = reader.size();
    // A GIF's frames are drawn onto its logical screen, which Qt's reader makes the picture's size
    // without saying so: the larger of the two counts.
    if (format == "gif" && bytes.size() >= 10 && d.size.isValid())
        d.size = d.size.expandedTo(QSize(qFromLittleEndian<quint16>(bytes.constData() + 6),
                                         qFromLittleEndian<quint16>(bytes.constData() + 8)));
    if (!media::withinPixelLimit(d.size)) {
        d.problem = d.size.isValid() ? media::pixelLimitText(d.size) : QStringLiteral("无法读取图片尺寸");
        return d;
    }
    // Far more pixels than such a file can hold (a few bytes claiming a huge picture): the decoder
    // would spend seconds filling it with its background.
    if (qint64(d.size.width()) * d.size.height() / std::max<qsizetype>(1, bytes.size()) > kMaxPixelsPerByte) {
        d.problem = QStringLiteral("图片尺寸%1x%2与文件大小不符，已跳过").arg(d.size.width()).arg(d.size.height());
        return d;
    }
    media::allowDecodingUpToPixelLimit();
    // These readers decode the whole picture before scaling it: their memory comes out of the
    // process-wide budget, so pictures read side by side stay within it.
    media::PixelReservation memory(qint64(d.size.width()) * d.size.height(), stop);
    if (!memory.held()) {
        d.problem = QStringLiteral("已停止");
        return d;
    }
    // Readers that can decode smaller (JPEG) do; the others decode and then scale down.
    if (d.size.width() > 4 * kThumbWidth)
        reader.setScaledSize(
            QSize(4 * kThumbWidth, std::max(1, int(qint64(d.size.height()) * 4 * kThumbWidth / d.size.width()))));
    QImage image = reader.read();
    if (image.isNull()) {
        d.problem = QStringLiteral("图片已损坏（") + reader.errorString() + u'）';
        return d;
    }
    if (image.hasAlphaChannel()) {  // transparent parts are seen over white, as a viewer shows them
        QImage over(image.size(), QImage::Format_RGB32);
        over.fill(Qt::white);
        QPainter p(&over);
        p.drawImage(0, 0, image);
        p.end();
        image = over;
    }
    image = image.convertToFormat(QImage::Format_Grayscale8);
    d.thumb = thumbFromPlane(image.constBits(), image.width(), image.height(), image.bytesPerLine());
    return d;
}
}  // namespace

Decoded decodePictureBytes(const QByteArray& bytes, const StopToken* stop) {
    if (bytes.isEmpty()) return {.problem = QStringLiteral("文件为空")};
    // A decoder fills what is missing with grey and calls it read: a picture cut short is refused.
    if (!media::isCompleteImageData(bytes)) return {.problem = QStringLiteral("图片不完整（文件可能已损坏）")};
    if (isJpeg(bytes)) {
        bool tryQt = false;
        Decoded d = decodeJpeg(bytes, &tryQt);
        if (!tryQt) return d;
    }
    return decodeWithQt(bytes, stop);
}

Decoded decodePicture(const QString& path, const StopToken* stop) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {.problem = QStringLiteral("无法打开（") + file.errorString() + u'）'};
    if (file.size() > kMaxPictureBytes) return {.problem = QStringLiteral("文件超过256MB，不作为图片读取")};
    return decodePictureBytes(file.read(kMaxPictureBytes + 1), stop);
}

PicturePrint printPicture(const QString& path, QString* problem, const StopToken* stop) {
    const Decoded d = decodePicture(path, stop);
    if (!d.problem.isEmpty()) {
        if (problem) *problem = d.problem;
        return {.size = d.size};
    }
    PicturePrint p = printFromThumb(d.thumb, d.size);
    if (problem) problem->clear();
    return p;
}

QByteArray encodePrint(const PicturePrint& p) {
    QByteArray out(kPrintBytes, '\0');
    char* o = out.data();
    qToLittleEndian<qint32>(p.size.width(), o);
    qToLittleEndian<qint32>(p.size.height(), o + 4);
    o[8] = char(qint8(p.step));
    quint8 valid = 0;
    int at = 10;
    for (int a = 0; a < 2; ++a)
        for (int i = 0; i < 2; ++i) {
            const WindowHash& w = p.windows[size_t(a)][size_t(i)];
            if (w.valid) valid |= quint8(1 << (a * 2 + i));
            qToLittleEndian<quint64>(w.plain, o + at);
            qToLittleEndian<quint64>(w.mirrored, o + at + 8);
            qToLittleEndian<quint64>(w.fine, o + at + 16);
            qToLittleEndian<quint64>(w.fineMirrored, o + at + 24);
            at += 32;
        }
    o[9] = char(valid);
    return out;
}

bool decodePrint(const QByteArray& bytes, PicturePrint* p) {
    if (bytes.size() != kPrintBytes) return false;
    const char* b = bytes.constData();
    PicturePrint r;
    r.size = QSize(qFromLittleEndian<qint32>(b), qFromLittleEndian<qint32>(b + 4));
    r.step = qint8(b[8]);
    if (r.step < -1 || r.step >= kLadderSteps || r.size.width() < 0 || r.size.height() < 0) return false;
    const quint8 valid = quint8(b[9]);
    int at = 10;
    for (int a = 0; a < 2; ++a)
        for (int i = 0; i < 2; ++i) {
            WindowHash& w = r.windows[size_t(a)][size_t(i)];
            w.valid = valid & (1 << (a * 2 + i));
            w.plain = qFromLittleEndian<quint64>(b + at);
            w.mirrored = qFromLittleEndian<quint64>(b + at + 8);
            w.fine = qFromLittleEndian<quint64>(b + at + 16);
            w.fineMirrored = qFromLittleEndian<quint64>(b + at + 24);
            at += 32;
        }
    *p = r;
    return true;
}

}  // namespace similar
