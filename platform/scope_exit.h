// ScopeExit: a cleanup that runs on every way out of a scope (a lock released, a state put back).
//
// One rule for a cleanup that fails: when the scope is already leaving through an exception, the
// cleanup's own error is dropped, so that the caller sees the first error, the one that explains
// what went wrong; when the scope ends normally, the cleanup's error propagates, so that a lock
// left held or a state not restored is never reported as success.
//
//   ScopeExit unlock{[this] { Unlock(); }};
//   ...                 // any throw here still unlocks
//   unlock.Release();   // optional: the scope did the cleanup itself
#pragma once

#include <exception>
#include <utility>

namespace platform {

template <typename F>
class ScopeExit {
  public:
    explicit ScopeExit(F cleanup) : cleanup_(std::move(cleanup)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

    ~ScopeExit() noexcept(false) {
        if (!active_) return;
        try {
            cleanup_();
        } catch (...) {
            if (std::uncaught_exceptions() == unwinding_) throw;
        }
    }

    // Keeps the cleanup from running.
    void Release() { active_ = false; }

  private:
    F cleanup_;
    bool active_ = true;
    int unwinding_ = std::uncaught_exceptions();
};

}  // namespace platform
