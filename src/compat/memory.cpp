/*
 * Adds wiping to the C heap: blocks come zeroed from calloc, and FreeWiped clears the whole usable
 * size, not just the requested one, before releasing it.
 */
#include "compat/memory.h"

#include <malloc.h>
#include <openssl/crypto.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

void CleanseMemory(void* p, size_t n)
{
    if (p != nullptr && n > 0) OPENSSL_cleanse(p, n);
}

bool LockMemoryPages(const void* p, size_t n)
{
    if (p == nullptr || n == 0) return true;
    return mlock(p, n) == 0;
}

bool UnlockMemoryPages(const void* p, size_t n)
{
    if (p == nullptr || n == 0) return true;
    return munlock(p, n) == 0;
}

void* AllocateZeroed(size_t n)
{
    return std::calloc(1, n != 0 ? n : 1);
}

void* ReallocateWiped(void* p, size_t n)
{
    if (p == nullptr) return AllocateZeroed(n);
    void* pNew = AllocateZeroed(n);
    // On failure the old block stays intact and still belongs to the caller.
    if (pNew == nullptr) return nullptr;
    // Growing copies the old block's usable size, shrinking only n bytes.
    std::memcpy(pNew, p, std::min(malloc_usable_size(p), n));
    FreeWiped(p);
    return pNew;
}

void FreeWiped(void* p)
{
    if (p == nullptr) return;
    CleanseMemory(p, malloc_usable_size(p));
    std::free(p);
}
