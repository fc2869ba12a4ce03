// What the dynamic loader knows of the shared libraries the program runs with: which one holds a function,
// and what that one exports.
#pragma once

#include <optional>

// Whether the shared library that holds `function` exports a symbol `name`. nullopt when `function` is
// linked into the program itself, or the loader cannot say which library holds it.
std::optional<bool> libraryOfExports(void (*function)(), const char *name);

// Whether both addresses are in the code or data of one loaded object (a library, or the program); false
// when the loader knows either in none. Any address may be asked, a function's or not.
bool inOneLoadedObject(void (*first)(), void (*second)());
