#pragma once

#include <dlfcn.h>

// A shared library opened on the first call into it rather than at start-up, for libraries only a few jobs
// need. It is never closed: what it hands out (handles, memory) may live as long as the process.
class LazyLibrary {
   public:
    // soname: the library's own name (libcurl.so.4), found on the system's library path as the linker
    // finds a linked one.
    explicit LazyLibrary(const char* soname) : handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)), complete_(handle_) {}
    // Points fn at the library's function of that name (null when it has none).
    template <class Fn>
    void bind(Fn*& fn, const char* name) {
        fn = handle_ ? reinterpret_cast<Fn*>(::dlsym(handle_, name)) : nullptr;
        complete_ = complete_ && fn;
    }
    // True when the library was found and every function bound so far is there.
    bool complete() const { return complete_; }

   private:
    void* handle_;
    bool complete_;
};
