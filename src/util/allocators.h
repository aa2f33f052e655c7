// Storage for private key material: locked_allocator keeps its blocks out of swap while they
// are allocated and zero-fills them before they are released; CSecureBytes and CSecureString
// are the containers built on it. Each container owns its block.
// Safe for concurrent use: the process-wide count of locks per memory page has its own mutex.
#ifndef QUILLARET_ALLOCATORS_H
#define QUILLARET_ALLOCATORS_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "compat/memory.h"

/** Locks the pages under [p, p+n) in physical memory. Several blocks may share a page, and the
 *  platform's unlock works on whole pages, so each page carries a count and is unlocked only
 *  when the last block on it goes. A refused lock is not fatal: the block is still usable. */
void LockSecureRange(const void* p, size_t n);
/** Undoes LockSecureRange for the same range. */
void UnlockSecureRange(const void* p, size_t n);

/** Allocator for containers of private material. allocate() locks the new block; deallocate()
 *  overwrites it with zeros, unlocks it and frees it. */
template <typename T>
struct locked_allocator : public std::allocator<T>
{
    using base = std::allocator<T>;
    using value_type = T;
    template <typename U>
    struct rebind
    {
        typedef locked_allocator<U> other;
    };

    locked_allocator() noexcept {}
    locked_allocator(const locked_allocator& a) noexcept = default;
    locked_allocator& operator=(const locked_allocator& a) noexcept = default;
    template <typename U>
    locked_allocator(const locked_allocator<U>& a) noexcept : base(a)
    {
    }

    T* allocate(std::size_t n)
    {
        T* p = base::allocate(n);
        LockSecureRange(p, sizeof(T) * n);
        return p;
    }
    void deallocate(T* p, std::size_t n)
    {
        if (p != nullptr) {
            CleanseMemory(p, sizeof(T) * n);
            UnlockSecureRange(p, sizeof(T) * n);
        }
        base::deallocate(p, n);
    }

    friend bool operator==(const locked_allocator&, const locked_allocator&) noexcept { return true; }
    friend bool operator!=(const locked_allocator&, const locked_allocator&) noexcept { return false; }
};

/** Bytes of master keys, decrypted secrets and other private material. */
typedef std::vector<unsigned char, locked_allocator<unsigned char>> CSecureBytes;

/** Text of pass phrases. Beware: a short string lives inside the string object itself (the
 *  library's small-string buffer), where the allocator never sees it; reserve() a capacity
 *  above that buffer before the text goes in when the text must be locked and wiped. */
typedef std::basic_string<char, std::char_traits<char>, locked_allocator<char>> CSecureString;

#endif
