#include "compat/memory.h"

#include <openssl/crypto.h>
#include <sys/mman.h>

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
