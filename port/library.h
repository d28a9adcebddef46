// Loading outside libraries by their logical (Windows) names and resolving their functions.
// "X.dll" maps to "libX.so", searched in $ARBI_LIB_DIR, then beside the plug-in, then by the loader's path.
#pragma once

#include <string>

namespace port {

// "quotelink.dll" -> "libquotelink.so"; a name without ".dll" is returned unchanged.
std::string SharedObjectName(const std::string& logical_name);

// A fresh handle on every call (never unloaded by this layer), or null. Thread-safe.
void* LoadLibrary(const std::string& logical_name);

// Address of `symbol` in `library`, or null.
void* GetProcAddress(void* library, const char* symbol);

void FreeLibrary(void* library);

// The last loader error as a number (errno of the failed open, or 1 when the loader gave none) and text.
int LastLoadError();
std::string LastLoadErrorText();

}  // namespace port
