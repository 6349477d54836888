#include "features/article_text.h"

#include <uchardet/uchardet.h>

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

// Text in GBK or UTF-8 never holds NUL bytes; UTF-16 text with any ASCII in it holds them on the
// high side of each unit, so NULs all on odd offsets mean little-endian, all on even ones big-endian.
QByteArray utf16WithoutBom(const QByteArray& bytes) {
    if (bytes.size() < 2 || bytes.size() % 2 != 0) return {};
    qsizetype even = 0, odd = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\0') ++(i % 2 ? odd : even);
    QByteArray guess;
    if (odd > 0 && even == 0) guess = QByteArrayLiteral("UTF-16LE");
    if (even > 0 && odd == 0) guess = QByteArrayLiteral("UTF-16BE");
    return !guess.isEmpty() && decodesCleanly(bytes, guess) ? guess : QByteArray();
}

bool isValidUtf8(const QByteArray& bytes) {
    QStringDecoder d(QStringConverter::Utf8);
    const QString decoded = d.decode(bytes);  // decode() is lazy: only the conversion runs it
    return !d.hasError();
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

QByteArray detectEncoding(const QByteArray& bytes) {
    if (const Bom* b = findBom(bytes)) return b->encoding;
    if (QByteArray e = utf16WithoutBom(bytes); !e.isEmpty()) return e;
    if (isValidUtf8(bytes)) return QByteArrayLiteral("UTF-8");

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
