// Helpers shared by the engine's tests and the tests of the layers above it: a private temporary
// folder, whole-file byte and text access, exception texts, the count table's field list and a
// fixed clock. Test code only.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/scoped_override.h"
#include "xbase/kestrel_errors.h"

namespace kestrel::testing {

// The field list of the application's count table CONTAGEM.DBF, the table most tests build.
inline const std::vector<std::string> kCountTableFields = {"CODIGO;C;20;0", "LOJA;C;4;0",
                                                           "ESTOQUE;N;6;0"};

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

// The message of the exception of type E that action raises (an engine error unless another type
// is named, as EDatabaseError for the cursor's own checks), or "" when it raises none. Tests
// compare it with the exact text, so a wrong message and a missing failure both show in the output.
template <typename E = EKestrelError>
std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const E& e) {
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

// The same as text: the file's bytes unchanged ("" for a file that cannot be read).
inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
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


// Sets (or, with nullopt, removes) an environment variable for the scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace kestrel::testing
