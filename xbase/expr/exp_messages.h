// The expression language's message texts, in fmt syntax. The compiler, the evaluator and the
// function library raise them as EKestrelExpression (xbase/kestrel_errors.h); variants compare
// with EKestrelError.
#pragma once

namespace kestrel {

namespace msg {
// Compiling.
inline constexpr const char* kSyntaxError = "Syntax Error in expression \"{}\"";
// Filled with kMaxExpressionLength.
inline constexpr const char* kExpressionTooLong = "Expression is longer than {} characters";
// Raised when a depth exceeds kMaxExpressionDepth.
inline constexpr const char* kNestedTooDeeply = "Expression is nested too deeply";
// Used for both groups and function calls.
inline constexpr const char* kMissingParentheses = "Missing closing parentheses";
inline constexpr const char* kMissingPeriod = "Missing closing period";
inline constexpr const char* kExpectingLogical = "Expecting \".T.\" or \".F.\"";
// Filled with the opening character of the literal.
inline constexpr const char* kMissingQuote = "Missing closing \"{}\" on literal";
// Raised for an unresolved name only when there is no link.
inline constexpr const char* kUnknownVariable = "Field/variable {} is unknown";
// Raised for an unknown function and, when there is a link, for an unresolved name.
inline constexpr const char* kNoFunction = "There is no function for {}";
// Raised by the tree builder when operators stand side by side, or when anything other than
// exactly one node remains.
inline constexpr const char* kCannotEvaluate = "Expression cannot be evaluated";

// Evaluating.
inline constexpr const char* kArgumentType = "{} needed for Argument {} of {}";
inline constexpr const char* kArgumentMust = "Argument for {} must be {}";
inline constexpr const char* kValueInvalid = "A {} value is required but invalid";
inline constexpr const char* kValueRequiredFor = "A value is required for {}";
inline constexpr const char* kArgumentsOfOneType = "All arguments for {} must be of the same type";
inline constexpr const char* kTargetMissing = "Target value missing for {} operation";
inline constexpr const char* kSidesDoNotMatch = "The two sides of an operation do not match";
inline constexpr const char* kDivisionByZero = "Division by zero";
inline constexpr const char* kFloatDivisionByZero = "Floating point division by zero";
inline constexpr const char* kResultTooLong = "Result of {} is longer than {} characters";
inline constexpr const char* kVariantMismatch = "Variant types mismatch for compare";
}  // namespace msg

}  // namespace kestrel
