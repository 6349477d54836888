#pragma once

#include <QtGlobal>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "shell/job.h"

// The answers for a list's items, asked with up to `parallel` requests at once and handed out in
// list order. With one at a time each request starts only when its item's turn comes, on the
// caller's thread. Once the job is stopped (or the run ends early: the object goes) no request starts
// and those in flight end at once, for they listen to cancel().
template <class Answer>
class OrderedRequests {
   public:
    // Asks for item k; cancel ends it early.
    using Ask = std::function<Answer(int k, const StopToken& cancel)>;
    // Called by a request slot before each of its requests but the first (a pause the job asks for
    // between requests, ended early by cancel); false ends the slot.
    using Between = std::function<bool(StopToken& cancel)>;

    OrderedRequests(StopToken& jobStop, int count, int parallel, Ask ask, Between between = {})
        : jobStop_(jobStop),
          count_(count),
          ask_(std::move(ask)),
          between_(std::move(between)),
          slots_(size_t(qMax(0, count))),
          cancel_(std::make_shared<StopToken>()) {
        // The requests listen to a token of their own, so that a run that ends early also ends them.
        jobStop_.onStop([cancel = cancel_] { cancel->requestStop(); });
        const int workers = qMin(parallel, count);
        if (workers < 2) return;
        try {
            for (int w = 0; w < workers; ++w) workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // Fewer slots still do the run; with none the requests go one at a time on the caller's thread.
        }
    }
    ~OrderedRequests() {
        cancel_->requestStop();
        for (std::thread& w : workers_) w.join();
    }
    OrderedRequests(const OrderedRequests&) = delete;
    OrderedRequests& operator=(const OrderedRequests&) = delete;

    bool parallel() const { return !workers_.empty(); }
    const StopToken& cancel() const { return *cancel_; }

    // The answer for item k, waiting for it; nullopt once the job is stopped.
    std::optional<Answer> take(int k) {
        if (workers_.empty()) return ask_(k, *cancel_);
        std::unique_lock lock(mutex_);
        while (!slots_[size_t(k)]) {
            if (jobStop_.stopRequested()) return std::nullopt;
            ready_.wait_for(lock, std::chrono::milliseconds(50));
        }
        return std::move(slots_[size_t(k)]);
    }

   private:
    void work() {
        for (bool first = true;; first = false) {
            // An item is claimed only after the slot's pause: claimed before it, the item would wait for
            // this slot's pause while a free slot went on with the items after it.
            if (next_.load() >= count_ || cancel_->stopRequested()) return;
            if (!first && between_ && !between_(*cancel_)) return;
            const int k = next_.fetch_add(1);
            if (k >= count_ || cancel_->stopRequested()) return;
            Answer answer = ask_(k, *cancel_);
            {
                std::lock_guard lock(mutex_);
                slots_[size_t(k)] = std::move(answer);
            }
            ready_.notify_all();
        }
    }

    StopToken& jobStop_;
    const int count_;
    const Ask ask_;
    const Between between_;
    std::vector<std::optional<Answer>> slots_;  // one per item, filled when its answer is in
    std::shared_ptr<StopToken> cancel_;
    std::atomic<int> next_{0};
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::thread> workers_;
};
