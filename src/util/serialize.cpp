#include "util/serialize.h"

CDataStream::iterator CDataStream::insert(iterator it, const char* first, const char* last)
{
    size_t n = static_cast<size_t>(last - first);
    if (it == vch.begin() + nReadPos && n <= nReadPos) {
        // Put the bytes back into the consumed area instead of moving the whole buffer.
        nReadPos -= static_cast<unsigned int>(n);
        std::memcpy(&vch[nReadPos], first, n);
        return vch.begin() + nReadPos;
    }
    return vch.insert(it, first, last);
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
    file = nullptr;
}

CAutoFile& CAutoFile::read(char* pch, size_t n)
{
    if (file == nullptr) throw CStreamFailure("CAutoFile::read : file handle is NULL");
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
