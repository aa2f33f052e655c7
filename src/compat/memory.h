// Memory that holds secrets: zero-filling that the compiler cannot drop, and page locking.
// Safe for concurrent use.
#ifndef QUILLARET_COMPAT_MEMORY_H
#define QUILLARET_COMPAT_MEMORY_H

#include <cstddef>

/** Overwrites n bytes at p with zeros; never optimised away. */
void CleanseMemory(void* p, size_t n);

/** Locks the pages under [p, p+n) against paging. A failure is not fatal: returns false. */
bool LockMemoryPages(const void* p, size_t n);

/** Undoes LockMemoryPages; returns false when the platform refused. */
bool UnlockMemoryPages(const void* p, size_t n);

/** Heap memory that comes zeroed and is zeroed again when freed, for a library that keeps
 *  secrets in buffers of its own and writes them out whole, free room included: a fresh block
 *  must not carry what an earlier one held. The same heap as malloc and free, so either pair may
 *  release the other's blocks. */
void* AllocateZeroed(size_t n);
void* ReallocateWiped(void* p, size_t n);
void FreeWiped(void* p);

#endif
