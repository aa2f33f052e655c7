/*
 * Moves raw bytes in and out of two streams, one in memory and one over a C file, for the
 * serialization templates. The memory stream keeps consumed bytes in front of a read position, so
 * reading advances an index and draining empties the buffer. Insertion and growth meet in
 * InsertBytes and MoveToNewBlock, which use block copies and let the allocator wipe each abandoned
 * block. Both streams report short transfers through setstate, which records the bit before it
 * throws.
 */
#include "util/serialize.h"

#include <stdexcept>

namespace {

/** The capacity to move to when nNeeded bytes do not fit: at least double the current one, as
 *  the vector itself would grow, so that repeated appends stay linear. */
size_t GrownCapacity(const CDataStream::vector_type& vch, size_t nNeeded)
{
    // With capacity 100, a need of 101 gives 200 and a need of 500 gives 500. Capping at half of
    // max_size keeps the doubling from overflowing.
    return std::max(nNeeded, std::min(vch.max_size() / 2, vch.capacity()) * 2);
}

}  // namespace

CDataStream& CDataStream::operator=(const CDataStream& b)
{
    // Without this test, self-assignment would clear the source before copying it.
    if (this != &b) {
        vch.clear();
        nReadPos = 0;
        InsertBytes(0, b.data(), b.size());
        state = b.state;
        exceptmask = b.exceptmask;
        nType = b.nType;
        nVersion = b.nVersion;
    }
    return *this;
}

void CDataStream::MoveToNewBlock(size_t nCapacity, size_t nPos, const char* pch, size_t n)
{
    const size_t nOld = vch.size();
    vector_type vchNew;
    vchNew.reserve(std::max(nCapacity, nOld + n));
    vchNew.resize(nOld + n);  // no per-byte work: the allocator leaves the bytes as they are
    char* p = vchNew.data();
    if (nPos > 0) std::memcpy(p, vch.data(), nPos);
    if (pch != nullptr && n > 0) std::memcpy(p + nPos, pch, n);
    if (nOld > nPos) std::memcpy(p + nPos + n, vch.data() + nPos, nOld - nPos);
    // Swapping comes last because pch may point into the old block, which vchNew releases on
    // return.
    vch.swap(vchNew);
}

void CDataStream::InsertBytes(size_t nPos, const char* pch, size_t n)
{
    if (n == 0) return;
    const size_t nOld = vch.size();
    // Subtracting from max_size, not adding n to nOld, keeps a huge n from wrapping around.
    if (n > vch.max_size() - nOld) throw std::length_error("CDataStream::insert");
    if (n > vch.capacity() - nOld) {
        MoveToNewBlock(GrownCapacity(vch, nOld + n), nPos, pch, n);
        return;
    }
    vch.resize(nOld + n);
    char* p = vch.data();
    // The tail overlaps its destination whenever it is longer than n, hence memmove.
    if (nOld > nPos) std::memmove(p + nPos + n, p + nPos, nOld - nPos);
    std::memcpy(p + nPos, pch, n);
}

CDataStream::iterator CDataStream::insert(iterator it, const char* first, const char* last)
{
    size_t n = static_cast<size_t>(last - first);
    // With nReadPos 8 and 3 bytes to insert, the bytes land at offsets 5 to 7 and reading resumes
    // at 5.
    if (it == vch.begin() + nReadPos && n <= nReadPos) {
        // Put the bytes back into the consumed area instead of moving the whole buffer.
        nReadPos -= static_cast<unsigned int>(n);
        std::memcpy(&vch[nReadPos], first, n);
        return vch.begin() + nReadPos;
    }
    const size_t nPos = static_cast<size_t>(it - vch.begin());
    InsertBytes(nPos, first, n);
    return vch.begin() + nPos;
}

void CDataStream::resize(size_type n, value_type c)
{
    const size_t nOld = vch.size();
    const size_t nNew = n + nReadPos;
    if (nNew > vch.capacity()) MoveToNewBlock(GrownCapacity(vch, nNew), nOld, nullptr, 0);
    vch.resize(nNew);
    // The allocator leaves added bytes unset, so they must be filled here.
    if (nNew > nOld) std::memset(vch.data() + nOld, c, nNew - nOld);
}

CDataStream::iterator CDataStream::erase(iterator first, iterator last)
{
    if (first == vch.begin() + nReadPos) {
        if (last == vch.end()) {
            nReadPos = 0;
            vch.clear();
            return vch.end();
        }
        nReadPos = static_cast<unsigned int>(last - vch.begin());
        return last;
    }
    return vch.erase(first, last);
}

CDataStream& CDataStream::read(char* pch, size_t n)
{
    // Computed in 64 bits: a huge n must not wrap past the end of the buffer.
    uint64_t nNext = static_cast<uint64_t>(nReadPos) + n;
    if (nNext >= vch.size()) {
        if (nNext > vch.size()) {
            // Under the default mask this throws before the position moves. Otherwise, asking for
            // 5 bytes with 3 left yields those 3 followed by two zeros.
            setstate(STREAM_FAILBIT, "CDataStream::read() : end of data");
            // Only reached with a mask that lets the failure pass.
            std::memset(pch, 0, n);
            n = vch.size() - nReadPos;
        }
        if (n > 0) std::memcpy(pch, &vch[nReadPos], n);
        nReadPos = 0;
        vch.clear();
        return *this;
    }
    std::memcpy(pch, &vch[nReadPos], n);
    nReadPos = static_cast<unsigned int>(nNext);
    return *this;
}

CDataStream& CDataStream::ignore(size_t n)
{
    uint64_t nNext = static_cast<uint64_t>(nReadPos) + n;
    if (nNext >= vch.size()) {
        if (nNext > vch.size()) setstate(STREAM_FAILBIT, "CDataStream::ignore() : end of data");
        nReadPos = 0;
        vch.clear();
        return *this;
    }
    nReadPos = static_cast<unsigned int>(nNext);
    return *this;
}

void CAutoFile::fclose()
{
    if (file != nullptr && file != stdin && file != stdout && file != stderr) ::fclose(file);
    // Forgetting the handle makes a repeated call, such as the destructor's, do nothing.
    file = nullptr;
}

CAutoFile& CAutoFile::read(char* pch, size_t n)
{
    if (file == nullptr) throw CStreamFailure("CAutoFile::read : file handle is NULL");
    // Bytes that arrived before a short read stay in pch.
    if (fread(pch, 1, n, file) != n)
        setstate(STREAM_FAILBIT,
                 feof(file) ? "CAutoFile::read : end of file" : "CAutoFile::read : fread failed");
    return *this;
}

CAutoFile& CAutoFile::write(const char* pch, size_t n)
{
    if (file == nullptr) throw CStreamFailure("CAutoFile::write : file handle is NULL");
    if (fwrite(pch, 1, n, file) != n) setstate(STREAM_FAILBIT, "CAutoFile::write : write failed");
    return *this;
}
