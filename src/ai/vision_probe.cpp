#include <QRandomGenerator>
#include <QStringList>
#include <array>
#include <string_view>

#include "ai/service_check.h"

namespace {
struct Colour {
    QRgb rgb;
    const char* name;
    std::array<const char*, 3> words;  // how an answer may name it
};
// Far apart, and each dark enough for a white digit to stand out.
constexpr Colour kColours[] = {{qRgb(200, 30, 30), "红色", {"红", "紅", "red"}},
                               {qRgb(20, 140, 50), "绿色", {"绿", "綠", "green"}},
                               {qRgb(30, 70, 200), "蓝色", {"蓝", "藍", "blue"}}};

// Seven segments, a to g (top, top right, bottom right, bottom, bottom left, top left, middle): the ones
// each digit lights.
constexpr const char* kSegments[10] = {"abcdef", "bc",     "abged", "abgcd",   "fgbc",
                                       "afgcd",  "afgedc", "abc",   "abcdefg", "abcdfg"};

const char* const kChineseDigits[10] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
const char* const kEnglishDigits[10] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};

void fill(QImage& image, QRect r, QRgb colour) {
    r = r.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        uchar* p = image.scanLine(y) + r.left() * 3;
        for (int x = r.left(); x <= r.right(); ++x, p += 3) {
            p[0] = uchar(qRed(colour));
            p[1] = uchar(qGreen(colour));
            p[2] = uchar(qBlue(colour));
        }
    }
}
}  // namespace

VisionProbe makeVisionProbe(quint32 seed) {
    QRandomGenerator random(seed);
    const Colour& colour = kColours[random.bounded(int(std::size(kColours)))];
    VisionProbe probe;
    probe.colour = QString::fromUtf8(colour.name);
    probe.digit = 2 + random.bounded(8);  // 0 and 1 read as letters too easily

    // Drawn pixel by pixel: no font, so the picture is the same on every machine and needs no display.
    constexpr int kSide = 128, kWidth = 44, kHeight = 84, kThick = 11;
    QImage picture(kSide, kSide, QImage::Format_RGB888);
    fill(picture, picture.rect(), colour.rgb);
    const QPoint o((kSide - kWidth) / 2, (kSide - kHeight) / 2);
    const int half = kHeight / 2;
    for (const char segment : std::string_view(kSegments[probe.digit])) {
        QRect r;
        switch (segment) {
            case 'a':
                r = QRect(0, 0, kWidth, kThick);
                break;
            case 'b':
                r = QRect(kWidth - kThick, 0, kThick, half);
                break;
            case 'c':
                r = QRect(kWidth - kThick, half, kThick, kHeight - half);
                break;
            case 'd':
                r = QRect(0, kHeight - kThick, kWidth, kThick);
                break;
            case 'e':
                r = QRect(0, half, kThick, kHeight - half);
                break;
            case 'f':
                r = QRect(0, 0, kThick, half);
                break;
            case 'g':
                r = QRect(0, half - kThick / 2, kWidth, kThick);
                break;
        }
        fill(picture, r.translated(o), qRgb(255, 255, 255));
    }
    probe.picture = picture;
    return probe;
}

VisionVerdict judgeVisionAnswer(const QString& answer, const VisionProbe& probe) {
    // Full-width digits and letters read as their plain forms.
    const QString a = answer.normalized(QString::NormalizationForm_KC).toLower();
    bool colour = false;
    for (const Colour& c : kColours)
        if (probe.colour == QString::fromUtf8(c.name))
            for (const char* word : c.words) colour = colour || a.contains(QString::fromUtf8(word));
    const int d = probe.digit;
    const bool digit = d >= 0 && d <= 9 &&
                       (a.contains(QString::number(d)) || a.contains(QString::fromUtf8(kChineseDigits[d])) ||
                        a.contains(QString::fromUtf8(kEnglishDigits[d])));
    if (colour && digit) return VisionVerdict::Saw;
    return colour || digit ? VisionVerdict::Half : VisionVerdict::Blind;
}
