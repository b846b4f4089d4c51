// Helpers shared by the engine's tests: a private temporary folder, whole-file byte access and a
// fixed clock. Test code only.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/scoped_override.h"
#include "xbase/kestrel_errors.h"

namespace kestrel::testing {

class TempDir {
  public:
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("kestrel_" + std::to_string(getpid()) + "_" +
                 (info ? std::string(info->test_suite_name()) + "_" + info->name() : "t"));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The message of the engine error that action raises, or "" when it raises none.
inline std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EKestrelError& e) {
        return e.what();
    }
    return "";
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A clock that stands still at 5 January 2026, 13:04:05.006, and never sleeps; the process's
// clock while it lives.
class FixedClock : public platform::Clock {
  public:
    platform::LocalTime Now() override { return now; }
    void SleepMs(int ms) override { slept_ms += ms; }
    platform::LocalTime now{2026, 1, 5, 13, 4, 5, 6};
    int slept_ms = 0;

  private:
    platform::ScopedOverride<platform::Clock> installed_{platform::SetClock, *this};
};

}  // namespace kestrel::testing
