/*
 * Saves the address manager to disk and loads it back. Write builds the complete image in memory
 * (message start, manager body, then a hash over both) and puts that one buffer into the temporary
 * file, so serialization is finished before a file is opened. Read takes the file size first,
 * splits off the trailing hash, compares it and then parses the rest.
 */
#include "net/peersfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "chain/main.h"
#include "crypto/hash.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/random.h"
#include "util/serialize.h"
#include "util/textformat.h"
#include "util/version.h"

CAddrmanFile::CAddrmanFile()
{
    pathAddr = DataDirPath(true) / "peers.dat";
}

bool CAddrman::Write(const CAddrmanFile& fileAddrman, const CAddrman& addrman)
{
    unsigned short nRandom = static_cast<unsigned short>(RandomIntBelow(0x10000));
    // The padding keeps the suffix at four digits: a draw of 47 gives "peers.dat.002f".
    std::string strTmpName = FormatString("peers.dat.%04x", nRandom);

    CDataStream ssPeers(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    ssPeers.write(reinterpret_cast<const char*>(pchMessageStart), sizeof(pchMessageStart));
    addrman.SerializeTo(ssPeers);
    // Taken before the hash is appended, so it covers the message start and the body but not
    // itself; Read must hash exactly the same range.
    uint256 hash = DoubleSha256(ssPeers.begin(), ssPeers.end());
    ssPeers << hash;

    boost::filesystem::path pathTmp = fileAddrman.pathAddr.parent_path() / strTmpName;
    FILE* file = std::fopen(pathTmp.c_str(), "wb");
    CAutoFile fileout(file, SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    if (fileout.IsNull()) return LogFailure("CAddrman::Write() : open failed");

    try {
        fileout.write(ssPeers.data(), ssPeers.size());
    } catch (const std::exception&) {
        fileout.fclose();
        return LogFailure("CAddrman::Write() : I/O error");
    }

    // The bytes may still sit in the stdio buffer; a full disk shows only when they are
    // flushed or the file is closed, and a file cut short must never replace the old one.
    bool fFlushed = std::fflush(fileout.Get()) == 0;
    FlushFileToDisk(fileout.Get());
    fFlushed = fFlushed && !std::ferror(fileout.Get());
    // release() gives up ownership first, so the wrapper's destructor cannot close the file a
    // second time, and closing here makes the result of fclose visible.
    bool fClosed = std::fclose(fileout.release()) == 0;
    if (!fFlushed || !fClosed) return LogFailure("CAddrman::Write() : I/O error");

    if (!MoveFileOver(pathTmp, fileAddrman.pathAddr))
        return LogFailure("CAddrman::Write() : Rename-into-place failed");
    return true;
}

bool CAddrman::Read(const CAddrmanFile& fileAddrman, CAddrman& addrman)
{
    FILE* file = std::fopen(fileAddrman.pathAddr.c_str(), "rb");
    // Saved at once, because later library calls may overwrite errno before it is tested.
    const int nOpenError = errno;
    CAutoFile filein(file, SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    if (filein.IsNull()) {
        // A first start has no file yet: the caller notes that, and it is no error.
        if (nOpenError == ENOENT) return false;
        return LogFailure("CAddrman::Read() : open failed");
    }

    int32_t nFileSize = FileSizeOf(filein.Get());
    std::vector<unsigned char> vchData;
    uint256 hashIn;
    try {
        // The cast keeps the comparison signed, so a negative size also fails here instead of
        // turning into a huge unsigned one. A 1000-byte file gives 968 bytes of data and 32 of
        // hash; one of 31 bytes throws.
        if (nFileSize < static_cast<int32_t>(sizeof(hashIn))) throw CStreamFailure("short file");
        vchData.resize(static_cast<size_t>(nFileSize) - sizeof(hashIn));
        if (!vchData.empty()) filein.read(reinterpret_cast<char*>(vchData.data()), vchData.size());
        filein >> hashIn;
    } catch (const std::exception&) {
        return LogFailure("CAddrman::Read() 2 : I/O error or stream data corrupted");
    }
    filein.fclose();

    CDataStream ssPeers(vchData, SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    uint256 hashTmp = DoubleSha256(ssPeers.begin(), ssPeers.end());
    // Compared before parsing, so a file that fails here leaves addrman untouched.
    if (hashIn != hashTmp) return LogFailure("CAddrman::Read() : checksum mismatch; data corrupted");

    unsigned char pchMsgTmp[4];
    try {
        ssPeers.read(reinterpret_cast<char*>(pchMsgTmp), sizeof(pchMsgTmp));
        addrman.DeserializeFrom(ssPeers, ssPeers.GetType());
    } catch (const std::exception&) {
        return LogFailure("CAddrman::Read() : I/O error or stream data corrupted");
    }

    if (std::memcmp(pchMsgTmp, pchMessageStart, sizeof(pchMsgTmp)) != 0)
        return LogFailure("CAddrman::Read() : invalid network magic number");
    return true;
}
