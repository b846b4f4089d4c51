// ScopedOverride: the one way to replace a process-wide object for a while. The program has a few
// objects that every layer reaches without being handed them: here the file system (Files), the
// clock (CurrentClock) and the regional settings (Regional); in the engine the list of open files
// (XBobjFileColl), the alias list (TxbAliasList) and the date codec with its century setting
// (TxbDBFDate); in the application the settings values (Settings). Each has a setter of the shape
//
//     T* SetX(T* replacement);   // installs replacement (null: the built-in one), returns the last
//
// and tests never call it themselves: they hold a ScopedOverride, which installs the replacement
// and puts back whatever was installed before when it goes out of scope, also when an assertion
// fails or an exception passes through. Overrides nest; the replacement must outlive the scope.
//
//     testing::FixedClock fixed;                              // any platform::Clock
//     platform::ScopedOverride clock(platform::SetClock, fixed);
//
// Threading: install and restore on one thread while no other thread uses the object.
#pragma once

namespace platform {

template <typename T>
class [[nodiscard]] ScopedOverride {
  public:
    using Setter = T* (*)(T*);

    ScopedOverride(Setter set, T& replacement) : set_(set), previous_(set(&replacement)) {}
    ~ScopedOverride() { set_(previous_); }
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;

  private:
    Setter set_;
    T* previous_;
};

// The replacement may be of a class derived from the object's type.
template <typename T, typename Replacement>
ScopedOverride(T* (*)(T*), Replacement&) -> ScopedOverride<T>;

// Where a process-wide object keeps its replacement: the setter is `return slot.Set(replacement);`
// and the accessor `return slot.Get(built_in);`.
template <typename T>
class OverrideSlot {
  public:
    T* Set(T* replacement) {
        T* previous = replacement_;
        replacement_ = replacement;
        return previous;
    }
    T& Get(T& built_in) const { return replacement_ ? *replacement_ : built_in; }

  private:
    T* replacement_ = nullptr;
};

}  // namespace platform
