#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// JPEG files of frames and pictures (screenshots, covers, pictures sent to a service), with libjpeg-turbo.
namespace media {

// The picture as a baseline JPEG, 4:2:0 (grey pictures as grey), quality 1..100 (clamped). Empty when
// it cannot be encoded: a null picture, one above the picture limit; reason (when given) says why.
// Any thread.
QByteArray encodeJpeg(const QImage& picture, int quality, QString* reason = nullptr);

// Writes the picture as a new JPEG file at path, never over an existing file and never a part of one
// (files::writeNewFile). False, reason saying why, leaves nothing behind.
bool writeNewJpeg(const QString& path, const QImage& picture, int quality, QString* reason = nullptr);

// Replaces the regular file at path (a cover this program wrote before) atomically (files::replaceFile).
bool replaceWithJpeg(const QString& path, const QImage& picture, int quality, QString* reason = nullptr);

}  // namespace media
