#pragma once

#include <QByteArrayView>
#include <QChar>
#include <QString>

// UTF-8 to UTF-16 in one pass for files of megabytes read before a window shows: QStringDecoder takes
// about 3 ns a byte on Chinese text. Only strict UTF-8 is taken (no overlong forms, no surrogates,
// nothing past U+10FFFF, no stray or missing continuation bytes); for anything else the caller falls
// back to QStringDecoder, which decides what such bytes mean.
namespace utf8 {

// Writes the character of the sequence that starts at u (a byte from 0x80 on, u < e) to o and returns
// how many bytes it took, or 0 when the bytes there are not strict UTF-8.
inline int decodeSequence(const unsigned char* u, const unsigned char* e, char16_t*& o) {
    const auto more = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    const unsigned c = *u;
    if (c >= 0xC2 && c < 0xE0 && e - u >= 2 && more(u[1])) {
        *o++ = char16_t(((c & 0x1F) << 6) | (u[1] & 0x3F));
        return 2;
    }
    if (c >= 0xE0 && c < 0xF0 && e - u >= 3 && more(u[1]) && more(u[2])) {
        const char32_t cp = ((c & 0x0F) << 12) | ((u[1] & 0x3F) << 6) | (u[2] & 0x3F);
        if (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000)) return 0;
        *o++ = char16_t(cp);
        return 3;
    }
    if (c >= 0xF0 && c < 0xF5 && e - u >= 4 && more(u[1]) && more(u[2]) && more(u[3])) {
        const char32_t cp = ((c & 0x07) << 18) | ((u[1] & 0x3F) << 12) | ((u[2] & 0x3F) << 6) | (u[3] & 0x3F);
        if (cp < 0x10000 || cp > 0x10FFFF) return 0;
        *o++ = QChar::highSurrogate(cp);
        *o++ = QChar::lowSurrogate(cp);
        return 4;
    }
    return 0;
}

// The whole of bytes as text; false (out untouched) when they are not strict UTF-8. A byte order mark
// is a character like any other here.
inline bool decodeStrict(QByteArrayView bytes, QString* out) {
    QString text(bytes.size(), Qt::Uninitialized);  // never more UTF-16 units than bytes
    char16_t* o = reinterpret_cast<char16_t*>(text.data());
    char16_t* const begin = o;
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const e = u + bytes.size();
    while (u < e) {
        if (*u < 0x80) {
            *o++ = *u++;
        } else if (const int n = decodeSequence(u, e, o)) {
            u += n;
        } else {
            return false;
        }
    }
    text.resize(o - begin);
    *out = std::move(text);
    return true;
}

}  // namespace utf8
