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

}  // namespace media
