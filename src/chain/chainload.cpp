#include "chain/chainload.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <ios>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "chain/block.h"
#include "chain/blockaccept.h"
#include "chain/chainindex.h"
#include "chain/checkqueue.h"
#include "chain/main.h"
#include "chain/txdb.h"
#include "util/debuglog.h"
#include "util/serialize.h"
#include "util/shutdown.h"
#include "util/thread.h"
#include "util/uint256.h"
#include "util/version.h"

// The most bytes a block record may claim; larger size fields are damage, not blocks.
static const uint32_t MAX_IMPORT_BLOCK_SIZE = 1000000;
// Bytes read per step of the scan for the next message start.
static const size_t IMPORT_WINDOW_SIZE = 65536;

namespace {

/** Whether pindex or one of its predecessors off the best chain is in setFailed. */
bool IsOnFailedBranch(const CChainIndexEntry* pindex, const std::set<const CChainIndexEntry*>& setFailed)
{
    for (; pindex && !pindex->IsOnBestChain(); pindex = pindex->pprev)
        if (setFailed.count(pindex)) return true;
    return false;
}

// A block's index record commits before the block is connected, each in a database transaction
// of its own: a node stopped between the two starts with the block indexed beside the best chain
// although its chain has more work. Nothing would move to it until a later block on top of it
// arrived, and the block itself is refused as one already known. So start-up makes the switch the
// block would have made, the branch with the most work first, through SetBestChain, which records
// a block that fails to connect as an invalid chain as it always does.
void ConnectMostWorkBranch()
{
    LOCK(cs_main);
    if (pindexBestChain == nullptr) return;
    std::set<const CChainIndexEntry*> setFailed;
    while (!fShutdownRequested) {
        CChainIndexEntry* pindexMost = nullptr;
        for (const auto& item : mapBlockIndex) {
            CChainIndexEntry* pindex = item.second;
            if (pindex->bnTotalWork <= (pindexMost ? pindexMost->bnTotalWork : bnBestTotalWork)) continue;
            if (IsOnFailedBranch(pindex, setFailed)) continue;
            pindexMost = pindex;
        }
        if (pindexMost == nullptr) return;

        WriteDebugLog(
            "LoadBlockIndex() : block %s at %d has more work than the best chain, switching to it\n",
            pindexMost->GetBlockHash().ToString().substr(0, 20).c_str(), pindexMost->nBlockHeight);
        CBlock block;
        if (block.ReadFromDisk(pindexMost)) {
            block.CacheTransactionHashes();
            CTxDB txdb("r+");
            block.SetBestChain(txdb, pindexMost);
        } else {
            WriteDebugLog("LoadBlockIndex() : cannot read block %s\n",
                          pindexMost->GetBlockHash().ToString().substr(0, 20).c_str());
        }
        // What of the branch did not become best holds a block that failed or could not be read;
        // the next attempt looks elsewhere.
        for (const CChainIndexEntry* pindex = pindexMost; pindex && !pindex->IsOnBestChain();
             pindex = pindex->pprev)
            setFailed.insert(pindex);
    }
}

}  // namespace

bool LoadBlockIndex(bool fAllowNew)
{
    if (fTestNetwork) {
        std::memcpy(pchMessageStart, pchMessageStartTestNet, sizeof(pchMessageStart));
        hashGenesisBlock = uint256(pszGenesisHashTestNet);
    }

    // The handle opens the database environment too; an environment or file that cannot be
    // opened is a load failure like any other, reported by the result.
    try {
        CTxDB txdb("cr");
        if (!txdb.LoadBlockIndex()) return false;
        txdb.CloseFile();
        ConnectMostWorkBranch();
    } catch (const std::exception& e) {
        return LogFailure("LoadBlockIndex() : %s", e.what());
    }

    if (!mapBlockIndex.empty()) return true;
    if (!fAllowNew) return false;

    CBlock block = BuildGenesisBlock(fTestNetwork);
    WriteDebugLog("block.GetHash() = %s\n", block.GetHash().ToString().c_str());
    WriteDebugLog("block.hashMerkleRoot = %s\n", block.hashMerkleRoot.ToString().c_str());
    // Both hold whenever the built-in genesis values agree with one another; they are checked in
    // every build, since a node on the wrong genesis block would follow no chain of its network.
    CHAIN_CHECK(block.hashMerkleRoot == uint256(pszGenesisMerkleRoot));
    block.PrintToLog();
    CHAIN_CHECK(block.GetHash() == hashGenesisBlock);

    unsigned int nFile = 0, nBlockPos = 0;
    if (!block.WriteToDisk(nFile, nBlockPos))
        return LogFailure("LoadBlockIndex() : writing genesis block to disk failed");
    if (!block.AddToBlockIndex(nFile, nBlockPos))
        return LogFailure("LoadBlockIndex() : genesis block not accepted");
    return true;
}

namespace {

/** Moves nPos from where it stands to just after the next message start of the file, reading
 *  through vchWindow (IMPORT_WINDOW_SIZE bytes). False when the file ends first (8 bytes or fewer
 *  left to read), a seek fails, or a shut-down is requested. */
bool FindNextMessageStart(FILE* file, uint64_t& nPos, std::vector<unsigned char>& vchWindow)
{
    static_assert(IMPORT_WINDOW_SIZE > 8, "the window must hold a message start and a size");
    while (!fShutdownRequested) {
        if (fseek(file, static_cast<long>(nPos), SEEK_SET) != 0) return false;
        size_t nRead = fread(vchWindow.data(), 1, vchWindow.size(), file);
        if (nRead <= 8) return false;
        // Only the first byte is searched for; a start found within the last three bytes could
        // not be compared whole, so the next window begins three bytes before this one ends.
        const size_t nSearch = nRead - (sizeof(pchMessageStart) - 1);
        const void* pFound = std::memchr(vchWindow.data(), pchMessageStart[0], nSearch);
        if (pFound == nullptr) {
            nPos += IMPORT_WINDOW_SIZE - (sizeof(pchMessageStart) - 1);
            continue;
        }
        const size_t nOffset = static_cast<const unsigned char*>(pFound) - vchWindow.data();
        if (std::memcmp(pFound, pchMessageStart, sizeof(pchMessageStart)) == 0) {
            nPos += nOffset + sizeof(pchMessageStart);
            return true;
        }
        nPos += nOffset + 1;
    }
    return false;
}

/** Reads the block of a record whose size field claims nSize bytes, from where blkdat stands.
 *  The record is read at once and parsed from memory; when the file ends first or the block does
 *  not fit the claimed size, it is read from the file as it stands, as the bytes go on, so the
 *  block (or the stream's exception) is the same either way. */
void ReadBlockRecord(CAutoFile& blkdat, uint32_t nSize, CBlock& block)
{
    const long nStart = ftell(blkdat.Get());
    std::vector<unsigned char> vchRecord(nSize);
    if (nStart >= 0 && fread(vchRecord.data(), 1, nSize, blkdat.Get()) == nSize) {
        CDataStream ss(vchRecord, blkdat.GetType(), blkdat.GetVersion());
        try {
            ss >> block;
            return;
        } catch (const std::exception&) {
        }
    }
    clearerr(blkdat.Get());
    if (nStart < 0 || fseek(blkdat.Get(), nStart, SEEK_SET) != 0)
        throw std::ios_base::failure("ReadBlockRecord() : cannot return to the record");
    block.SetNull();
    blkdat >> block;
}

/** The next record of an import, read and checked on another thread while the block before it
 *  connects. */
struct CRecordAhead
{
    bool fUsable = false;
    uint64_t nPos = 0;  // just after the record's message start
    uint32_t nSize = 0;
    // Held by pointer: a moved block would drop its passed check.
    std::unique_ptr<CBlock> pblock;
};

/** Reads the record that the import's scan finds from nPosFrom, as the import reads a record that
 *  deserializes in one piece, with its block read and checked ahead (ReadBlockAhead): passed and
 *  marked so, or as read for ProcessBlock to check and log. Anything out of the ordinary (no start
 *  found, a size the import skips, a short read, a record that does not deserialize from memory)
 *  leaves it unusable: the import then reads from nPosFrom itself, as it would have. */
CRecordAhead ReadRecordAhead(FILE* file, uint64_t nPosFrom)
{
    CRecordAhead ahead;
    try {
        std::vector<unsigned char> vchWindow(IMPORT_WINDOW_SIZE);
        uint64_t nPos = nPosFrom;
        if (!FindNextMessageStart(file, nPos, vchWindow)) return ahead;
        if (fseek(file, static_cast<long>(nPos), SEEK_SET) != 0) return ahead;
        unsigned char pchSize[4];
        if (fread(pchSize, 1, sizeof(pchSize), file) != sizeof(pchSize)) return ahead;
        const uint32_t nSize = static_cast<uint32_t>(pchSize[0]) | (static_cast<uint32_t>(pchSize[1]) << 8) |
                               (static_cast<uint32_t>(pchSize[2]) << 16) |
                               (static_cast<uint32_t>(pchSize[3]) << 24);
        if (nSize == 0 || nSize > MAX_IMPORT_BLOCK_SIZE) return ahead;
        std::vector<char> vchRecord(nSize);
        if (fread(vchRecord.data(), 1, nSize, file) != nSize) return ahead;
        ahead.pblock =
            ReadBlockAhead(vchRecord.data(), vchRecord.data() + nSize, SERTYPE_DISK, CLIENT_VERSION_NUMBER);
        ahead.nPos = nPos;
        ahead.nSize = nSize;
        ahead.fUsable = true;
    } catch (const std::exception&) {
        ahead.fUsable = false;
    }
    return ahead;
}

}  // namespace

bool LoadExternalBlockFile(FILE* pfileIn)
{
    int nLoaded = 0;
    {
        LOCK(cs_main);
        CAutoFile blkdat(pfileIn, SERTYPE_DISK, CLIENT_VERSION_NUMBER);
        if (!blkdat.IsNull()) {
            // A read that fails ends the import; the blocks accepted before it stay in the chain
            // and count in the result. With checker threads, the record after a block is read
            // and checked on a thread of its own while the block connects, on the guess that the
            // block is accepted and the scan goes on right after it; a refused block throws the
            // guess away, and so does a thread that cannot be started.
            std::optional<CAheadThread<CRecordAhead>> reader;
            if (GetScriptCheckThreads() > 0) {
                try {
                    reader.emplace();
                } catch (const std::system_error&) {
                }
            }
            try {
                std::vector<unsigned char> vchWindow(IMPORT_WINDOW_SIZE);
                uint64_t nPos = 0;
                while (blkdat.good() && !fShutdownRequested) {
                    CRecordAhead record;
                    if (reader && reader->HasRequest()) record = reader->Take();
                    uint32_t nSize = 0;
                    std::unique_ptr<CBlock> pblock;
                    if (record.fUsable) {
                        nPos = record.nPos;
                        nSize = record.nSize;
                        pblock = std::move(record.pblock);
                    } else {
                        // As after a record read here: whatever reading ahead met at the end of
                        // the file is forgotten.
                        clearerr(blkdat.Get());
                        if (!FindNextMessageStart(blkdat.Get(), nPos, vchWindow)) break;
                        if (fseek(blkdat.Get(), static_cast<long>(nPos), SEEK_SET) != 0) break;
                        blkdat >> nSize;
                        // A size of 0 or above the limit is not a record: the scan goes on from
                        // just after this message start, as it does inside a refused block.
                        if (nSize == 0 || nSize > MAX_IMPORT_BLOCK_SIZE) continue;
                        pblock.reset(new CBlock());
                        ReadBlockRecord(blkdat, nSize, *pblock);
                    }
                    if (reader) {
                        FILE* file = blkdat.Get();
                        const uint64_t nPosNext = nPos + sizeof(nSize) + nSize;
                        reader->Request([file, nPosNext] { return ReadRecordAhead(file, nPosNext); });
                    }
                    if (ProcessBlock(nullptr, pblock.get())) {
                        nLoaded++;
                        nPos += sizeof(nSize) + nSize;
                    } else if (reader && reader->HasRequest()) {
                        reader->Take();
                    }
                }
            } catch (const std::exception&) {
                WriteDebugLog("%s() : Deserialize or I/O error caught during load\n",
                              "bool LoadExternalBlockFile(FILE*)");
            }
        }
    }
    WriteDebugLog("Loaded %i blocks from external file\n", nLoaded);
    return nLoaded > 0;
}
