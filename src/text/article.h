#pragma once

#include <QByteArray>
#include <QString>

// Reading text files whose encoding nobody tells us: articles come as GBK from Windows tools, as
// UTF-8 from the web and editors, and as UTF-16 from Notepad's "Unicode".
namespace article {

// The encoding of a text's bytes: a byte-order mark first, then UTF-16 without a mark (NUL bytes
// on one side only), then valid UTF-8 (unless it only reads as Chinese in GB18030: short GBK texts
// are often valid UTF-8 by chance), then uchardet; GB18030 (a superset of GBK) when nothing better
// fits. Returns a name QStringDecoder accepts.
QByteArray detectEncoding(const QByteArray& bytes);

// The encoding a byte-order mark at the start of bytes names; empty without one.
QByteArray bomEncoding(const QByteArray& bytes);

// The text of the bytes in their detected encoding, without a byte-order mark. encoding, when
// given, receives the name used.
QString decode(const QByteArray& bytes, QByteArray* encoding = nullptr);

}  // namespace article
