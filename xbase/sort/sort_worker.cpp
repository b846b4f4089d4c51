/*
 * Runs one job at a time on its own thread: job_ doubles as the busy flag, so Wait, Start and the
 * destructor each wait under the mutex until it is empty, and Run clears it and notifies once the
 * job has ended.
 */
#include "xbase/sort/sort_worker.h"

#include <utility>

namespace kestrel {

SortWorker::SortWorker() : thread_([this] { Run(); }) {}

SortWorker::~SortWorker() {
    {
        std::unique_lock lock(mutex_);
        // Any job still pending is finished first, so Run only ever sees stopping_ set with no job
        // left.
        changed_.wait(lock, [this] { return !job_; });
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void SortWorker::Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !job_; });
    // The exchange clears the failure, so a later Wait or Start does not rethrow it again.
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void SortWorker::Start(std::function<void()> job) {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !job_; });
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
        job_ = std::move(job);
    }
    changed_.notify_all();
}

void SortWorker::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return job_ || stopping_; });
        // Woken with no job means stopping_ is set; the thread returns, and the unique_lock
        // releases the mutex.
        if (!job_) return;
        lock.unlock();
        try {
            job_();
        } catch (...) {
            lock.lock();
            failure_ = std::current_exception();
            lock.unlock();
        }
        lock.lock();
        // job_ is cleared only after failure_ is recorded, so a waiter that wakes already sees it.
        job_ = nullptr;
        changed_.notify_all();
    }
}

}  // namespace kestrel
