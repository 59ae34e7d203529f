// Failure values shared by every layer: kernels return KernelError, implementations ApiError.
#pragma once
#include <expected>
#include <string>
#include <utility>

namespace kel {

struct KernelError {
  std::string message;
};

enum class ErrKind { Value, Type, Index, Runtime, Buffer, NotImplemented, Overflow, Memory };

struct ApiError {
  ErrKind kind = ErrKind::Value;
  std::string message;

  static ApiError value(std::string m) { return {ErrKind::Value, std::move(m)}; }
  static ApiError type(std::string m) { return {ErrKind::Type, std::move(m)}; }
  static ApiError index(std::string m) { return {ErrKind::Index, std::move(m)}; }
  static ApiError runtime(std::string m) { return {ErrKind::Runtime, std::move(m)}; }
  static ApiError buffer(std::string m) { return {ErrKind::Buffer, std::move(m)}; }
  static ApiError not_implemented(std::string m) { return {ErrKind::NotImplemented, std::move(m)}; }
  // Overflow and memory errors carry an empty message, so whoever reports them must go by the
  // kind.
  static ApiError overflow() { return {ErrKind::Overflow, {}}; }
  static ApiError memory() { return {ErrKind::Memory, {}}; }
  // A KernelError has no kind, so it becomes a Value error here; a failure that needs another kind
  // must be built as an ApiError directly.
  static ApiError from(KernelError e) { return value(std::move(e.message)); }
};

template <class T>
using Result = std::expected<T, ApiError>;
template <class T>
using KResult = std::expected<T, KernelError>;

// The returned std::unexpected converts to Result<T> whatever T is, so a function can return it
// without naming its own result type.
inline std::unexpected<ApiError> fail(ApiError e) { return std::unexpected(std::move(e)); }
inline std::unexpected<ApiError> value_error(std::string m) { return fail(ApiError::value(std::move(m))); }
inline std::unexpected<ApiError> type_error(std::string m) { return fail(ApiError::type(std::move(m))); }
inline std::unexpected<ApiError> index_error(std::string m) { return fail(ApiError::index(std::move(m))); }
// Fits KResult only: ApiError cannot be constructed from a KernelError, so passing the failure on
// as a Result takes ApiError::from.
inline std::unexpected<KernelError> kernel_error(std::string m) { return std::unexpected(KernelError{std::move(m)}); }

// A broken internal invariant. Thrown as a C++ exception; entry points raise it as the
// Python exception InternalError (a BaseException subclass) after a diagnostic on stderr.
struct InternalError {
  std::string message;
  // Not owned: KEL_CHECK passes __FILE__, a literal that outlives the unwinding.
  const char* file;
  int line;
};

[[noreturn]] void internal_failure(std::string message, const char* file, int line);

// The message expression is evaluated only when the condition fails, so building a string there
// costs nothing on success. The do/while makes the macro one statement, usable in an unbraced
// if/else.
#define KEL_CHECK(cond, msg)                                  \
  do {                                                        \
    if (!(cond)) ::kel::internal_failure((msg), __FILE__, __LINE__); \
  } while (0)

}  // namespace kel
