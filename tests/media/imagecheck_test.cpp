#include "media/imagecheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "shell/job.h"

namespace {

TEST(PixelLimit, Sizes) {
    const struct {
        int width, height;
        bool within;
    } cases[] = {
        {15811, 15811, true},  {16000, 16000, false}, {250000000, 1, true}, {250000001, 1, false},
        {65000, 65000, false}, {8208, 64256, false},  {0, 10, false},       {10, -1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(media::withinPixelLimit(QSize(c.width, c.height)), c.within) << c.width << "x" << c.height;
    EXPECT_EQ(media::pixelLimitText(QSize(65000, 65000)), QStringLiteral("图片尺寸 65000x65000 超过2.5亿像素上限"));
}

// While the budget is spent, a reservation waits; a stop ends its wait without a share, and the queue
// goes on past it once the budget is free again.
TEST(PixelReservation, WaitsForItsShareAndGivesUpOnStop) {
    std::atomic<int> waiting{0};  // 1: got its share, 2: gave up
    StopToken stop;
    {
        media::PixelReservation all(media::kMaxImagePixels, nullptr);
        ASSERT_TRUE(all.held());
        std::thread other([&] {
            media::PixelReservation one(1, &stop);
            waiting = one.held() ? 1 : 2;
        });
        stop.requestStop();
        other.join();
        EXPECT_EQ(waiting.load(), 2);
    }
    // The queue goes on past the one that gave up; more than the whole budget asks for all of it.
    std::optional<media::PixelReservation> again;
    again.emplace(media::kMaxImagePixels, nullptr);
    EXPECT_TRUE(again->held());
    std::atomic<bool> got{false};
    std::thread big([&] {
        media::PixelReservation huge(4 * media::kMaxImagePixels, nullptr);
        got = huge.held();
    });
    again.reset();
    big.join();
    EXPECT_TRUE(got.load());
}

}  // namespace
