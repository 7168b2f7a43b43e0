// TException: the exception with which the estimation-file and equation
// readers report malformed input.
#ifndef BRM_CORE_TEXCEPTION_H
#define BRM_CORE_TEXCEPTION_H

#include <cstdint>
#include <iosfwd>

#include "core/cstring.h"

// Severity of a TException: 1 error (what every thrower uses), 2 fatal error,
// any other value a warning.
enum class EXCEPTION : int32_t { WARNING = 0, ERROR = 1, FATAL_ERROR = 2 };

class TException {
 public:
  my_string message;  // what went wrong
  EXCEPTION kind;

  TException(my_string const& msg, EXCEPTION k) : message(msg), kind(k) {}
  ~TException() {}
};

// Writes "\nERROR: ", "\nFATAL ERROR: " or "\nWARNING: " and the message.
std::ostream& operator<<(std::ostream& os, TException const& e);

#endif
