#include "text/article.h"

#include <uchardet/uchardet.h>

#include <QList>
#include <QStringDecoder>
#include <memory>

namespace article {
namespace {

const QByteArray kGb18030 = QByteArrayLiteral("GB18030");

struct Bom {
    const char* bytes;
    int size;
    const char* encoding;
};
// Longest first: the UTF-32LE mark starts with the UTF-16LE one.
const Bom kBoms[] = {
    {"\xFF\xFE\x00\x00", 4, "UTF-32LE"}, {"\x00\x00\xFE\xFF", 4, "UTF-32BE"}, {"\x84\x31\x95\x33", 4, "GB18030"},
    {"\xEF\xBB\xBF", 3, "UTF-8"},        {"\xFF\xFE", 2, "UTF-16LE"},         {"\xFE\xFF", 2, "UTF-16BE"},
};

const Bom* findBom(const QByteArray& bytes) {
    for (const Bom& b : kBoms)
        if (bytes.startsWith(QByteArray::fromRawData(b.bytes, b.size))) return &b;
    return nullptr;
}

bool decodesCleanly(const QByteArray& bytes, const QByteArray& encoding) {
    QStringDecoder d(encoding.constData());
    if (!d.isValid()) return false;
    const QString s = d.decode(bytes);
    return !d.hasError() && !s.contains(QChar::ReplacementCharacter);
}

bool isCjkIdeograph(char32_t c);

// How much a reading of UTF-16 looks like text: Chinese characters count most, ASCII and common
// punctuation count, and units with a zero low byte count against it (they are what ASCII becomes
// when read the wrong way round; among them only 一 is common in real text).
int utf16Plausibility(QStringView text) {
    int score = 0;
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (isCjkIdeograph(u))
            score += 2;
        else if ((u >= 0x20 && u < 0x7F) || u == u'\t' || u == u'\n' || u == u'\r' || (u >= 0x3000 && u <= 0x303F) ||
                 (u >= 0xFF00 && u <= 0xFFEF) || (u >= 0x2010 && u <= 0x2027))
            score += 1;
        if (u >= 0x100 && (u & 0xFF) == 0 && u != 0x4E00) score -= 2;
    }
    return score;
}

// Text in GBK or UTF-8 never holds NUL bytes, so any NUL means UTF-16. Its ASCII puts NULs on the
// high side of each unit (odd offsets in little-endian); Chinese without ASCII has NULs only where
// a character's low byte is zero (一 is U+4E00), on the other side. Both byte orders are read, and
// the one that decodes cleanly and reads more like text wins; on a tie the side most NULs are on.
QByteArray utf16WithoutBom(const QByteArray& bytes) {
    if (bytes.size() < 2 || bytes.size() % 2 != 0) return {};
    qsizetype even = 0, odd = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\0') ++(i % 2 ? odd : even);
    if (even + odd == 0) return {};
    const QByteArray first = odd >= even ? QByteArrayLiteral("UTF-16LE") : QByteArrayLiteral("UTF-16BE");
    const QByteArray second = odd >= even ? QByteArrayLiteral("UTF-16BE") : QByteArrayLiteral("UTF-16LE");
    QByteArray best;
    int bestScore = 0;
    for (const QByteArray& order : {first, second}) {
        QStringDecoder d(order.constData());
        const QString text = d.decode(bytes);
        // A zero unit is two NUL bytes side by side: no text holds that.
        if (d.hasError() || text.contains(QChar::ReplacementCharacter) || text.contains(QChar(0))) continue;
        const int score = utf16Plausibility(text);
        if (best.isEmpty() || score > bestScore) {
            best = order;
            bestScore = score;
        }
    }
    return best;
}

bool isValidUtf8(const QByteArray& bytes) {
    QStringDecoder d(QStringConverter::Utf8);
    const QString decoded = d.decode(bytes);  // decode() is lazy: only the conversion runs it
    return !d.hasError();
}

bool isCjkIdeograph(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x20000 && c <= 0x3FFFF);
}

bool hasCjk(QStringView s) {
    for (const char32_t c : s.toUcs4())
        if (isCjkIdeograph(c) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF)) return true;
    return false;
}

// Short GBK texts can be valid UTF-8 by chance: "谢谢" (D0 BB D0 BB) reads as Cyrillic "лл", "学习"
// as Cyrillic and Greek. Such bytes are taken as GBK when their UTF-8 reading holds no Chinese at all
// while every two-byte pair lies in GB2312 (the common characters; UTF-8 Cyrillic and Greek mostly
// fall outside it) and the GB18030 reading is Chinese characters with punctuation, digits and blanks
// only (no letters, no kana, no Cyrillic of GB2312's own rows).
bool isGbkLookingLikeUtf8(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i] < 0x80) continue;
        if (i + 1 >= n || p[i] < 0xA1 || p[i] > 0xF7 || p[i + 1] < 0xA1 || p[i + 1] > 0xFE) return false;
        ++i;
    }
    if (hasCjk(QString::fromUtf8(bytes))) return false;
    const QString gb = QStringDecoder(kGb18030.constData()).decode(bytes);
    bool ideograph = false;
    for (const char32_t c : gb.toUcs4()) {
        if (isCjkIdeograph(c)) {
            ideograph = true;
            continue;
        }
        const bool punctuation = (c < 0x80 && !((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) ||
                                 (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF20) ||
                                 (c >= 0x2010 && c <= 0x205E) || c == 0x00B7;
        if (!punctuation) return false;
    }
    return ideograph;
}

QByteArray uchardetGuess(const QByteArray& bytes) {
    std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> u(uchardet_new(), uchardet_delete);
    if (!u || uchardet_handle_data(u.get(), bytes.constData(), size_t(bytes.size())) != 0) return {};
    uchardet_data_end(u.get());
    const char* name = uchardet_get_charset(u.get());
    return name ? QByteArray(name).toUpper() : QByteArray();
}

// uchardet names a Latin or Cyrillic code page for short Chinese texts often enough that only its
// multi-byte answers are taken over GB18030; a single-byte one wins only when GB18030 cannot read
// the bytes at all (a Western text with accents, say).
bool isMultiByte(const QByteArray& name) {
    static const char* const kNames[] = {"GB18030", "GB2312", "GBK",         "BIG5",        "EUC-TW",      "SHIFT_JIS",
                                         "EUC-JP",  "EUC-KR", "ISO-2022-JP", "ISO-2022-KR", "ISO-2022-CN", "UHC"};
    for (const char* n : kNames)
        if (name == n) return true;
    return false;
}

}  // namespace

QByteArray bomEncoding(const QByteArray& bytes) {
    const Bom* b = findBom(bytes);
    return b ? QByteArray(b->encoding) : QByteArray();
}

QByteArray detectEncoding(const QByteArray& bytes) {
    if (const Bom* b = findBom(bytes)) return b->encoding;
    if (QByteArray e = utf16WithoutBom(bytes); !e.isEmpty()) return e;
    if (isValidUtf8(bytes)) return isGbkLookingLikeUtf8(bytes) ? kGb18030 : QByteArrayLiteral("UTF-8");

    QByteArray guess = uchardetGuess(bytes);
    // GBK and GB2312 are subsets; read them with the superset so rare characters survive.
    if (guess == "GB2312" || guess == "GBK") guess = kGb18030;
    if (!guess.isEmpty() && isMultiByte(guess) && decodesCleanly(bytes, guess)) return guess;
    if (decodesCleanly(bytes, kGb18030)) return kGb18030;
    if (!guess.isEmpty() && guess != "ASCII" && decodesCleanly(bytes, guess)) return guess;
    return kGb18030;
}

QString decode(const QByteArray& bytes, QByteArray* encoding) {
    const QByteArray name = detectEncoding(bytes);
    if (encoding) *encoding = name;
    QByteArray body = bytes;
    if (const Bom* b = findBom(bytes)) body = bytes.mid(b->size);
    QStringDecoder d(name.constData());
    if (!d.isValid()) d = QStringDecoder(kGb18030.constData());
    QString text = d.decode(body);
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    return text;
}

}  // namespace article
