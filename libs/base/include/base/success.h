#pragma once
// Success from a function whose result type `R` is a Result<void, E>, for
// hot returns. `return {}` value-initialises the result, which g++ does by
// clearing its whole storage, the error's room included; a default-
// initialised local returned by name is built in the caller's slot and
// writes only its flag. (A helper function or conversion that returns one
// is cleared again where it is inlined.)
#define BASE_RETURN_OK(...) \
  do {                      \
    __VA_ARGS__ base_ok_;   \
    return base_ok_;        \
  } while (false)
