#include "support/logs/deferred_log.hpp"

namespace velmora::support {

const DeferredLog* deferred_log() {
  // Looked up until found: a failed import is tried again at the next line.
  static const DeferredLog* table = nullptr;
  if (!table) {
    table = static_cast<const DeferredLog*>(PyCapsule_Import(kDeferredLogCapsule, 0));
    if (!table) PyErr_Clear();
  }
  return table;
}

}  // namespace velmora::support
