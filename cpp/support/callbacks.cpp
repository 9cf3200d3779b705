/*
 * Turns a script exception into text, falling back to what() when str() throws.
 */
#include "support/callbacks.hpp"

namespace velmora::support {

std::string exception_text(const py::error_already_set& error) {
  try {
    return py::str(error.value()).cast<std::string>();
  } catch (...) {
    return error.what();
  }
}

}  // namespace velmora::support
