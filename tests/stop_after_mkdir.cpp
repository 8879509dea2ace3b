// Loaded into a program under test (LD_PRELOAD): once the program has made
// a folder whose path ends in the name STOP_AFTER_MAKING gives, it stops
// itself (SIGSTOP) before its next step, so that a test can act at that
// exact moment and then let it go on (SIGCONT).
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace {

void stopIfNamed(const char* path) {
    const char* name = std::getenv("STOP_AFTER_MAKING");
    if (name == nullptr) return;
    std::size_t pathLength = std::strlen(path);
    std::size_t nameLength = std::strlen(name);
    if (pathLength < nameLength || std::strcmp(path + pathLength - nameLength, name) != 0) return;
    if (pathLength > nameLength && path[pathLength - nameLength - 1] != '/') return;
    raise(SIGSTOP);
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int mkdirat(int folder, const char* path, mode_t mode) {
    static auto made = next<int (*)(int, const char*, mode_t)>("mkdirat");
    int result = made(folder, path, mode);
    if (result == 0) stopIfNamed(path);
    return result;
}

extern "C" int mkdir(const char* path, mode_t mode) {
    static auto made = next<int (*)(const char*, mode_t)>("mkdir");
    int result = made(path, mode);
    if (result == 0) stopIfNamed(path);
    return result;
}
