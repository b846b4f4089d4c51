// SortWorker: a second thread that runs one job at a time for the key sort (txb_sort.h), so that
// the caller can prepare the next batch of keys, or use the last batch of sorted keys, while the
// worker inserts or merges. Uses only the standard thread library.
//
// Threading: the sort hands a job over with Start and never touches what the job uses until Wait
// returned; Start itself waits for the previous job first. A job's exception is kept and rethrown
// by the next Wait or Start.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace kestrel {

class SortWorker {
  public:
    SortWorker();
    // Waits for the running job (its failure is dropped) and ends the thread.
    ~SortWorker();
    SortWorker(const SortWorker&) = delete;
    SortWorker& operator=(const SortWorker&) = delete;

    // Waits until the previous job has finished; rethrows its failure.
    void Wait();
    // Waits for the previous job, then runs `job` on the worker thread.
    void Start(std::function<void()> job);

  private:
    void Run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;  // set while a job waits or runs
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::thread thread_;  // last: starts once the members above exist
};

}  // namespace kestrel
