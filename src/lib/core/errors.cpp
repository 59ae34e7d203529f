/*
 * Keeps the throw behind KEL_CHECK out of line, in one place.
 */
#include "lib/core/errors.hpp"

namespace kel {

void internal_failure(std::string message, const char* file, int line) {
  throw InternalError{std::move(message), file, line};
}

}  // namespace kel
