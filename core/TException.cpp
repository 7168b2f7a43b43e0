/*
 * Prints a TException as a severity prefix chosen from its kind, unlisted kinds as a warning,
 * followed by its message.
 */
#include "core/TException.h"

#include <ostream>

std::ostream& operator<<(std::ostream& os, TException const& e) {
  switch (static_cast<int32_t>(e.kind)) {
    case 1:
      os << "\nERROR: ";
      break;
    case 2:
      os << "\nFATAL ERROR: ";
      break;
    default:
      os << "\nWARNING: ";
      break;
  }
  return os << e.message;
}
