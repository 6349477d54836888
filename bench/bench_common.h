#pragma once

#include <stdlib.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

#include "shell/runlog.h"

// A job's log that only counts its lines.
struct CountingLog : LogSink {
    std::atomic<int> lines{0};
    void append(const QString&) override { ++lines; }
};

// A job's log that drops its lines.
struct NullLog : LogSink {
    void append(const QString&) override {}
};

// The load average (1, 5, 15 minutes), printed beside the figures it may have disturbed.
inline QString loadText() {
    double avg[3] = {0, 0, 0};
    if (getloadavg(avg, 3) != 3) return QStringLiteral("unknown");
    return QStringLiteral("%1 %2 %3").arg(avg[0], 0, 'f', 2).arg(avg[1], 0, 'f', 2).arg(avg[2], 0, 'f', 2);
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The median wall time of runs of work, in milliseconds.
inline double medianMs(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        work();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return median(std::move(times));
}

// A photo-like picture: gradients, shapes and noise, so the encoder has real work to do.
inline QImage benchPicture(int seed) {
    QImage img(1920, 1080, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    QPainter p(&img);
    QLinearGradient g(0, 0, 1920, 1080);
    g.setColorAt(0, QColor::fromHsv(seed * 37 % 360, 180, 220));
    g.setColorAt(1, QColor::fromHsv(seed * 91 % 360, 120, 60));
    p.fillRect(img.rect(), g);
    for (int i = 0; i < 60; ++i) {
        p.setBrush(QColor::fromRgb(rng.generate()));
        p.drawEllipse(QPoint(rng.bounded(1920), rng.bounded(1080)), rng.bounded(20, 300), rng.bounded(20, 300));
    }
    p.end();
    for (int y = 0; y < 1080; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < 1920; ++x) {
            const int n = int(rng.bounded(16)) - 8;
            const QRgb c = line[x];
            line[x] = qRgb(qBound(0, qRed(c) + n, 255), qBound(0, qGreen(c) + n, 255), qBound(0, qBlue(c) + n, 255));
        }
    }
    return img;
}

// The i-th picture of a bench folder: 0000.jpg, 0001.jpg, ...
inline QString nthPicture(const QString& folder, int i) {
    return folder + QString("/%1.jpg").arg(i, 4, 10, QChar('0'));
}

// count full-HD JPEGs at quality in ours (eight distinct pictures, then copies of them), and a copy of each
// in theirs for the peer tool.
inline void fillPictures(const QString& ours, const QString& theirs, int count, int quality) {
    QDir().mkpath(ours);
    QDir().mkpath(theirs);
    for (int i = 0; i < count; ++i) {
        if (i < 8)
            benchPicture(i).save(nthPicture(ours, i), "JPEG", quality);
        else
            QFile::copy(nthPicture(ours, i % 8), nthPicture(ours, i));
        QFile::copy(nthPicture(ours, i), nthPicture(theirs, i));
    }
}
