/*
 * Imports the source through Python's import system and writes the chosen names onto the target as
 * attributes, replacing one already there.
 */
#include "support/python/modules.hpp"

#include <string>

namespace velmora::support {

void star_import(py::module_ target, const char* source) {
  py::module_ module = py::module_::import(source);
  py::dict names = module.attr("__dict__");
  if (py::hasattr(module, "__all__")) {
    for (auto name : module.attr("__all__")) target.attr(name) = module.attr(name);
    return;
  }
  for (auto item : names) {
    const std::string name = py::str(item.first);
    // Text forms are compared, but the original key is used to set the attribute.
    if (!name.empty() && name[0] != '_') target.attr(item.first) = item.second;
  }
}

void import_names(py::module_ target, const char* source, std::initializer_list<const char*> names) {
  py::module_ module = py::module_::import(source);
  for (const char* name : names) target.attr(name) = module.attr(name);
}

void import_module(py::module_ target, const char* source) {
  // Like `import a.b`: binds the top-level package `a`.
  const std::string name = source;
  // For "a.b.c" this gives "a"; without a dot, find returns npos and the whole name is kept.
  const std::string top = name.substr(0, name.find('.'));
  py::module_::import(source);
  target.attr(top.c_str()) = py::module_::import(top.c_str());
}

}  // namespace velmora::support
