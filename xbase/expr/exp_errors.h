// Stand-in for the engine's exception classes until the table layer provides them: the
// expression engine raises EKestrelExpression for every compile and evaluation error and
// EKestrelError for a variant comparison of mismatched types.
#pragma once

#include <stdexcept>
#include <string>

namespace kestrel {

class EKestrelError : public std::runtime_error {
  public:
    explicit EKestrelError(const std::string& message) : std::runtime_error(message) {}
};

class EKestrelExpression : public EKestrelError {
  public:
    explicit EKestrelExpression(const std::string& message) : EKestrelError(message) {}
};

}  // namespace kestrel
