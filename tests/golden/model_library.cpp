#include "tests/golden/model_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tapline_test {

namespace {

// Never unloaded: the C++ runtime linked into the library keeps a one-time
// allocation (its emergency exception pool) that unloading would strand,
// which LeakSanitizer would then report.
void* open_library(const std::string& path) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
#else
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

template <typename Function>
Function find_export(void* handle, const char* name) {
#if defined(_WIN32)
  // Through the generic function pointer type, the one cast that keeps every
  // signature legal.
  auto generic = reinterpret_cast<void (*)()>(GetProcAddress(static_cast<HMODULE>(handle), name));
  return reinterpret_cast<Function>(generic);
#else
  return reinterpret_cast<Function>(dlsym(handle, name));
#endif
}

}  // namespace

model_library::model_library(const std::string& path) : path_(path), handle_(open_library(path)) {
  if (handle_ == nullptr) return;
  init = find_export<decltype(init)>(handle_, "AMI_Init");
  get_wave = find_export<decltype(get_wave)>(handle_, "AMI_GetWave");
  close = find_export<decltype(close)>(handle_, "AMI_Close");
}

const model_library& shipped_library() {
  static const model_library library(TAPLINE_RX_LIBRARY);
  return library;
}

}  // namespace tapline_test
