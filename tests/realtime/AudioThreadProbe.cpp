/*
 * Counts, per thread, the heap allocations, frees and lock acquisitions made between rtprobe::arm
 * and rtprobe::disarm. It defines the C allocator functions, every global operator new and delete,
 * and the pthread lock and semaphore wait functions, so calls made anywhere in the process reach
 * these versions first. Each replacement bumps the calling thread's counters only while that
 * thread is armed, then forwards the call to glibc's __libc_ allocator functions or, for locks, to
 * the next definition found through dlsym. Call arm before the measured work and disarm after it;
 * the counters are thread-local, so work on other threads never shows in them.
 */
#include "AudioThreadProbe.h"

#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <semaphore.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

// The C library's own allocator entry points, exported by glibc for exactly this use.
extern "C"
{
    // The replacements forward to these rather than to malloc and free, because calling malloc
    // from inside the replacement malloc would call itself forever.
    void* __libc_malloc(size_t size);
    void __libc_free(void* p);
    void* __libc_calloc(size_t count, size_t size);
    void* __libc_realloc(void* p, size_t size);
    void* __libc_memalign(size_t alignment, size_t size);
}

namespace
{

// Plain thread-locals of trivial type live in the executable's static TLS block: reading them
// never allocates, so the allocator replacements can use them.
thread_local bool armed = false;
// Zeroed by arm and returned by disarm; updates between those calls land in the calling thread's
// copy only.
thread_local rtprobe::Counts counts;

inline void noteAllocation()
{
    if (armed)
        ++counts.allocations;
}

// Freeing or deleting a null pointer does nothing, so it is not counted; a measured block that
// frees null therefore still reads as zero deallocations.
inline void noteDeallocation(void* p)
{
    if (armed && p != nullptr)
        ++counts.deallocations;
}

inline void noteLock()
{
    if (armed)
        ++counts.locks;
}

template <typename Fn>
Fn realFunction(const char* name)
{
    // RTLD_NEXT finds the next definition after this one, which is the library's own, so the
    // forwarded call does not land back in the wrapper.
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

void* allocateOrThrow(size_t size)
{
    noteAllocation();
    // A zero size becomes 1 so that new always returns a distinct, non-null pointer; running out
    // of memory throws bad_alloc, as throwing new must.
    if (void* p = __libc_malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow(size_t size, std::align_val_t alignment)
{
    noteAllocation();
    if (void* p = __libc_memalign(static_cast<size_t>(alignment), size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void release(void* p)
{
    noteDeallocation(p);
    __libc_free(p);
}

} // namespace

namespace rtprobe
{

void arm()
{
    // The counts are zeroed before the flag is raised, so nothing from an earlier measurement
    // carries into this one.
    counts = Counts{};
    armed = true;
}

Counts disarm()
{
    // The flag drops first, so nothing done while returning the result is counted.
    armed = false;
    return counts;
}

} // namespace rtprobe

// ---------------------------------------------------------------------------------------------
// The C allocator.
extern "C"
{

    void* malloc(size_t size)
    {
        noteAllocation();
        return __libc_malloc(size);
    }

    void free(void* p)
    {
        noteDeallocation(p);
        __libc_free(p);
    }

    void* calloc(size_t count, size_t size)
    {
        noteAllocation();
        return __libc_calloc(count, size);
    }

    void* realloc(void* p, size_t size)
    {
        // Every realloc counts as one allocation, including one that shrinks a block or gets a
        // null pointer.
        noteAllocation();
        return __libc_realloc(p, size);
    }

    void* memalign(size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign(alignment, size);
    }

    void* aligned_alloc(size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign(alignment, size);
    }

    int posix_memalign(void** out, size_t alignment, size_t size)
    {
        noteAllocation();
        // The alignment must be a power of two and at least a pointer's size: 8 or 16 passes,
        // while 4 or 12 returns EINVAL and leaves *out as it was.
        if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
            return EINVAL;
        void* p = __libc_memalign(alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *out = p;
        return 0;
    }

    // ---------------------------------------------------------------------------------------------
    // Locks: every blocking or trying acquisition counts, whether it would have waited or not.

    int pthread_mutex_lock(pthread_mutex_t* m)
    {
        // The real function is looked up once, at the first call, and the static keeps it for
        // every later call.
        static const auto real = realFunction<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
        noteLock();
        return real(m);
    }

    int pthread_mutex_trylock(pthread_mutex_t* m)
    {
        static const auto real = realFunction<int (*)(pthread_mutex_t*)>("pthread_mutex_trylock");
        noteLock();
        return real(m);
    }

    int pthread_mutex_timedlock(pthread_mutex_t* m, const struct timespec* t)
    {
        static const auto real =
            realFunction<int (*)(pthread_mutex_t*, const struct timespec*)>("pthread_mutex_timedlock");
        noteLock();
        return real(m, t);
    }

    int pthread_rwlock_rdlock(pthread_rwlock_t* l)
    {
        static const auto real = realFunction<int (*)(pthread_rwlock_t*)>("pthread_rwlock_rdlock");
        noteLock();
        return real(l);
    }

    int pthread_rwlock_wrlock(pthread_rwlock_t* l)
    {
        static const auto real = realFunction<int (*)(pthread_rwlock_t*)>("pthread_rwlock_wrlock");
        noteLock();
        return real(l);
    }

    int pthread_spin_lock(pthread_spinlock_t* l)
    {
        static const auto real = realFunction<int (*)(pthread_spinlock_t*)>("pthread_spin_lock");
        noteLock();
        return real(l);
    }

    int sem_wait(sem_t* s)
    {
        static const auto real = realFunction<int (*)(sem_t*)>("sem_wait");
        noteLock();
        return real(s);
    }

} // extern "C"

// ---------------------------------------------------------------------------------------------
// The C++ allocator: every form of the global operator new and delete.

void* operator new(size_t size)
{
    return allocateOrThrow(size);
}

void* operator new[](size_t size)
{
    return allocateOrThrow(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow forms return null when memory runs out instead of throwing.
    noteAllocation();
    return __libc_malloc(size == 0 ? 1 : size);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc(size == 0 ? 1 : size);
}

void* operator new(size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow(size, alignment);
}

void* operator new[](size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow(size, alignment);
}

void operator delete(void* p) noexcept
{
    // Every delete form ends here; __libc_free takes only the pointer, so size and alignment hints
    // are dropped, and blocks from __libc_memalign can be freed the same way.
    release(p);
}

void operator delete[](void* p) noexcept
{
    release(p);
}

void operator delete(void* p, size_t) noexcept
{
    release(p);
}

void operator delete[](void* p, size_t) noexcept
{
    release(p);
}

void operator delete(void* p, std::align_val_t) noexcept
{
    release(p);
}

void operator delete[](void* p, std::align_val_t) noexcept
{
    release(p);
}

void operator delete(void* p, size_t, std::align_val_t) noexcept
{
    release(p);
}

void operator delete[](void* p, size_t, std::align_val_t) noexcept
{
    release(p);
}
