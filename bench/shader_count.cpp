// Counts the programs Mesa's software renderer (llvmpipe) compiles, a
// measure of drawing cost that the machine's load does not change. Loaded
// into any program with LD_PRELOAD beside the frame clock: it stands in for
// the LLVM entry points the renderer calls once per compiled module
// (`LLVMRunPasses`, `LLVMRunPassManager`) and once per function made
// callable (`LLVMGetPointerToGlobal`), passes each call on, and prints on
// the standard error, at every call:
//   shader count: <thread> modules <n> functions <n> at <CLOCK_REALTIME ns> cpu <ms>
// where cpu is the thread CPU time spent inside those calls so far (all
// threads). The frame clock's line "frame clock: frame 1 at <ns>" tells
// which of them came before the first frame.
#include <atomic>
#include <cstdio>
#include <ctime>

#include <dlfcn.h>
#include <pthread.h>

namespace {

std::atomic<long> modules{0};
std::atomic<long> functions{0};
std::atomic<long long> insideNs{0};

long long clockNs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

void note(long long startedNs)
{
    const long long spent = insideNs += clockNs(CLOCK_THREAD_CPUTIME_ID) - startedNs;
    char name[32] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::fprintf(stderr, "shader count: %s modules %ld functions %ld at %lld cpu %.1f\n", name, modules.load(),
                 functions.load(), clockNs(CLOCK_REALTIME), double(spent) / 1e6);
}

template <typename F>
F next(const char *symbol)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, symbol));
}

} // namespace

extern "C" {

int LLVMRunPassManager(void *manager, void *module)
{
    static const auto real = next<int (*)(void *, void *)>("LLVMRunPassManager");
    const long long started = clockNs(CLOCK_THREAD_CPUTIME_ID);
    const int result = real(manager, module);
    ++modules;
    note(started);
    return result;
}

void *LLVMRunPasses(void *module, const char *passes, void *machine, void *options)
{
    static const auto real = next<void *(*)(void *, const char *, void *, void *)>("LLVMRunPasses");
    const long long started = clockNs(CLOCK_THREAD_CPUTIME_ID);
    void *result = real(module, passes, machine, options);
    ++modules;
    note(started);
    return result;
}

void *LLVMGetPointerToGlobal(void *engine, void *global)
{
    static const auto real = next<void *(*)(void *, void *)>("LLVMGetPointerToGlobal");
    const long long started = clockNs(CLOCK_THREAD_CPUTIME_ID);
    void *result = real(engine, global);
    ++functions;
    note(started);
    return result;
}

} // extern "C"
