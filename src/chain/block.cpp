/*
 * Builds, checks, stores and reloads blocks. The 80 header bytes feed both the identity hash and
 * the scrypt hash, and a header that passed the scrypt test is remembered byte for byte, so that
 * testing it again is cheap. CheckBlock applies the rules that need no chain. WriteToDisk appends
 * a record and reports its file and offset, which ReadFromDisk takes to load the block and verify
 * it; nAppendBlockFile, the file being filled, is shared by all writers. The rest guards the free
 * disk space and constructs the genesis blocks.
 */
#include "chain/block.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "chain/chainindex.h"
#include "chain/main.h"
#include "chain/pow.h"
#include "compat/fs.h"
#include "crypto/hash.h"
#include "crypto/scrypt.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/shutdown.h"
#include "util/textformat.h"
#include "util/timedata.h"
#include "util/ui_interface.h"
#include "util/version.h"

unsigned int nAppendBlockFile = 1;

// ---------------------------------------------------------------------------------------------
// The block record
// ---------------------------------------------------------------------------------------------

static void WriteLE32(unsigned char* p, uint32_t n)
{
    // Shifts fix the byte order on every host: 0x1e0ffff0 is stored as f0 ff 0f 1e.
    p[0] = static_cast<unsigned char>(n);
    p[1] = static_cast<unsigned char>(n >> 8);
    p[2] = static_cast<unsigned char>(n >> 16);
    p[3] = static_cast<unsigned char>(n >> 24);
}

// The layout has to stay equal to what SerializeFields writes for a header, 4 + 32 + 32 + 4 + 4 +
// 4 = 80 bytes; otherwise the hashes would no longer be those of the serialized header.
void CBlock::WriteHeaderBytes(unsigned char* p80) const
{
    WriteLE32(p80, static_cast<uint32_t>(nVersion));
    std::memcpy(p80 + 4, hashPrevBlock.begin(), 32);
    std::memcpy(p80 + 36, hashMerkleRoot.begin(), 32);
    WriteLE32(p80 + 68, nTime);
    WriteLE32(p80 + 72, nBits);
    WriteLE32(p80 + 76, nNonce);
}

uint256 CBlock::GetHash() const
{
    unsigned char header[BLOCK_HEADER_SIZE];
    WriteHeaderBytes(header);
    return DoubleSha256(header, header + sizeof(header));
}

uint256 CBlock::GetPoWHash() const
{
    // Runs scrypt on each call; the remembered header holds no hash that could be returned
    // instead.
    unsigned char header[BLOCK_HEADER_SIZE];
    WriteHeaderBytes(header);
    return ScryptHash(header);
}

bool CBlock::IsProofOfWorkKnown() const
{
    if (!fPowHeaderKnown) return false;
    unsigned char header[BLOCK_HEADER_SIZE];
    WriteHeaderBytes(header);
    // Comparing all the bytes means that code changing a public field, such as nNonce, need not
    // reset the flag: the old result simply stops matching.
    return std::memcmp(header, vchPowHeader, sizeof(header)) == 0;
}

bool CBlock::HasValidProofOfWork()
{
    if (IsProofOfWorkKnown()) return true;
    unsigned char header[BLOCK_HEADER_SIZE];
    WriteHeaderBytes(header);
    // Only success is remembered, so a header that fails costs a scrypt hash each time it is
    // tested.
    if (!CheckProofOfWork(ScryptHash(header), nBits)) return false;
    std::memcpy(vchPowHeader, header, sizeof(header));
    fPowHeaderKnown = true;
    return true;
}

size_t MerkleTreeSize(size_t nTx)
{
    if (nTx == 0) return 0;
    size_t nTotal = 0;
    // Adds every level above one node; the root is the 1 added at the end. Five transactions give
    // 5 + 3 + 2 + 1 = 11, and a single one skips the loop and gives 1.
    for (size_t nSize = nTx; nSize > 1; nSize = (nSize + 1) / 2)
        nTotal += nSize;
    return nTotal + 1;
}

void CBlock::CacheTransactionHashes()
{
    for (CTransaction& tx : vtx)
        tx.CacheHash();
}

void CBlock::UncacheTransactionHashes()
{
    for (CTransaction& tx : vtx)
        tx.UncacheHash();
}

uint256 CBlock::FillMerkleTree()
{
    vMerkleTree.clear();
    vMerkleTree.reserve(vtx.size() * 2 + 16);
    for (const CTransaction& tx : vtx)
        vMerkleTree.push_back(tx.GetHash());
    // Index of the current level's first node. With three transactions the leaves are nodes 0 to
    // 2, their parents 3 and 4, and the root is 5.
    size_t j = 0;
    for (size_t nSize = vtx.size(); nSize > 1; nSize = (nSize + 1) / 2) {
        for (size_t i = 0; i < nSize; i += 2) {
            // At the end of an odd level this falls back to i itself: with nSize 3 and i 2, min(3,
            // 2) is 2.
            size_t i2 = std::min(i + 1, nSize - 1);
            // Copies: push_back may move the tree while both halves are still needed.
            const uint256 hashLeft = vMerkleTree[j + i];
            const uint256 hashRight = vMerkleTree[j + i2];
            vMerkleTree.push_back(
                DoubleSha256(hashLeft.begin(), hashLeft.end(), hashRight.begin(), hashRight.end()));
        }
        j += nSize;
    }
    return vMerkleTree.empty() ? uint256() : vMerkleTree.back();
}

uint256 CBlock::RefreshMerkleTree()
{
    // The size grows with each added transaction, so an equal size means an equal number of
    // leaves. It says nothing about the inner nodes, which must already fit the old leaves,
    // because wrong ones above unchanged leaves would be kept. The empty case has to leave here,
    // as back() needs a node.
    if (vtx.empty() || vMerkleTree.size() != MerkleTreeSize(vtx.size())) return FillMerkleTree();

    // Marks of the nodes of the level below that changed; a parent is hashed again only when a
    // child of it changed.
    std::vector<bool> vChanged(vtx.size());
    bool fAnyChanged = false;
    for (size_t i = 0; i < vtx.size(); i++) {
        const uint256 hash = vtx[i].GetHash();
        if (hash == vMerkleTree[i]) continue;
        vMerkleTree[i] = hash;
        vChanged[i] = true;
        fAnyChanged = true;
    }
    if (!fAnyChanged) return vMerkleTree.back();
    size_t j = 0;
    // With five transactions and a changed coinbase, the nodes written are 0, then 0 + 5 + 0 = 5,
    // then 5 + 3 + 0 = 8, and finally the root at 8 + 2 + 0 = 10.
    for (size_t nSize = vtx.size(); nSize > 1; nSize = (nSize + 1) / 2) {
        std::vector<bool> vParentChanged((nSize + 1) / 2);
        for (size_t i = 0; i < nSize; i += 2) {
            const size_t i2 = std::min(i + 1, nSize - 1);
            if (!vChanged[i] && !vChanged[i2]) continue;
            // References are enough here, unlike in FillMerkleTree: nodes are overwritten in place
            // and the vector does not grow.
            const uint256& hashLeft = vMerkleTree[j + i];
            const uint256& hashRight = vMerkleTree[j + i2];
            vMerkleTree[j + nSize + i / 2] =
                DoubleSha256(hashLeft.begin(), hashLeft.end(), hashRight.begin(), hashRight.end());
            vParentChanged[i / 2] = true;
        }
        // The parents just marked are the children of the next round, and the new vector already
        // has that level's size.
        vChanged.swap(vParentChanged);
        j += nSize;
    }
    return vMerkleTree.back();
}

// Not cheap: GetPoWHash runs scrypt even for a header already known to pass.
void CBlock::PrintToLog() const
{
    WriteDebugLog(
        "CBlock(hash=%s, PoW=%s, ver=%d, hashPrevBlock=%s, hashMerkleRoot=%s, nTime=%u, nBits=%08x, "
        "nNonce=%u, "
        "vtx=%d)\n",
        GetHash().ToString().substr(0, 20).c_str(), GetPoWHash().ToString().substr(0, 20).c_str(), nVersion,
        hashPrevBlock.ToString().substr(0, 20).c_str(), hashMerkleRoot.ToString().substr(0, 10).c_str(),
        nTime, nBits, nNonce, static_cast<int>(vtx.size()));
    for (const CTransaction& tx : vtx)
        WriteDebugLog("  %s", tx.ToString().c_str());
    WriteDebugLog("  vMerkleTree: ");
    for (const uint256& hash : vMerkleTree)
        WriteDebugLog("%s ", hash.ToString().substr(0, 10).c_str());
    WriteDebugLog("\n");
}

size_t SerializedSize(const CBlock& block)
{
    return BLOCK_HEADER_SIZE + SerializedSize(block.vtx);
}

// Stops at the first broken rule, so one call adds the penalty of that rule alone. The score is
// added to, not reset, and stays with the block until SetNull.
bool CBlock::CheckBlock()
{
    // Context-free checks of a block, in the order that puts the cheap ones first. The block
    // acceptance work builds on these; nothing here needs the chain.
    if (vtx.empty() || vtx.size() > 1000000 || SerializedSize(*this) > 1000000) {
        nMisbehaviorScore += 100;
        return LogFailure("CheckBlock() : size limits failed");
    }

    if (!HasValidProofOfWork()) {
        nMisbehaviorScore += 50;
        return LogFailure("CheckBlock() : proof of work failed");
    }

    // No penalty is added, since the same block can pass once the clock has moved on. The limit
    // itself is allowed: at corrected time 1000000, a block time of 1007200 passes and 1007201
    // fails.
    if (static_cast<int64_t>(nTime) > GetPeerCorrectedTime() + 2 * 60 * 60)
        return LogFailure("CheckBlock() : block timestamp too far in the future");

    // Element 0 exists because an empty vtx was refused above.
    if (!vtx[0].IsCoinbaseTx()) {
        nMisbehaviorScore += 100;
        return LogFailure("CheckBlock() : first tx is not coinbase");
    }
    for (size_t i = 1; i < vtx.size(); i++) {
        if (vtx[i].IsCoinbaseTx()) {
            nMisbehaviorScore += 100;
            return LogFailure("CheckBlock() : more than one coinbase");
        }
    }

    for (CTransaction& tx : vtx) {
        if (!tx.CheckTransaction()) {
            // CheckTransaction leaves its penalty on the transaction; it is carried over because
            // the receiver looks at the block's score.
            nMisbehaviorScore += tx.nMisbehaviorScore;
            return LogFailure("CheckBlock() : CheckTransaction failed");
        }
    }

    // The merkle root cannot replace this test. An odd level pairs its last hash with itself, so
    // the lists a, b, c and a, b, c, c have the same root, and only the repeated hash tells them
    // apart.
    std::set<uint256> setHashes;
    for (const CTransaction& tx : vtx)
        setHashes.insert(tx.GetHash());
    if (setHashes.size() != vtx.size()) {
        nMisbehaviorScore += 100;
        return LogFailure("CheckBlock() : duplicate transaction");
    }

    unsigned int nSigOps = 0;
    for (const CTransaction& tx : vtx)
        nSigOps += tx.CountSigOps();
    // The limit is for the whole block, and a sum of exactly 20000 still passes.
    if (nSigOps > 20000) {
        nMisbehaviorScore += 100;
        return LogFailure("CheckBlock() : out-of-bounds SigOpCount");
    }

    // Built from nothing rather than refreshed, so nodes already in vMerkleTree have no influence
    // on the result.
    if (hashMerkleRoot != FillMerkleTree()) {
        nMisbehaviorScore += 100;
        return LogFailure("CheckBlock() : hashMerkleRoot mismatch");
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Block files
// ---------------------------------------------------------------------------------------------

FILE* OpenBlockFile(unsigned int nFile, unsigned int nBlockPos, const char* pszMode)
{
    if (nFile == 0 || nFile == 0xFFFFFFFF) return nullptr;
    boost::filesystem::path path = DataDirPath(true) / FormatString("blk%04u.dat", nFile);
    FILE* file = fopen(path.string().c_str(), pszMode);
    if (!file) return nullptr;
    if (nBlockPos != 0 && !std::strchr(pszMode, 'a') && !std::strchr(pszMode, 'w')) {
        if (fseek(file, static_cast<long>(nBlockPos), SEEK_SET) != 0) {
            fclose(file);
            return nullptr;
        }
    }
    return file;
}

CBlockFileReader::~CBlockFileReader()
{
    for (const auto& item : mapFiles)
        fclose(item.second);
}

FILE* CBlockFileReader::Get(unsigned int nFile)
{
    auto it = mapFiles.find(nFile);
    // A handle used before comes back at the position where its last user left it, so the caller
    // must seek before reading.
    if (it != mapFiles.end()) return it->second;
    FILE* file = OpenBlockFile(nFile, 0, "rb");
    if (file) mapFiles[nFile] = file;
    return file;
}

FILE* AppendBlockFile(unsigned int& nFileRet)
{
    nFileRet = 0;
    // After a start the number is 1 again, so the first call walks past every full file. The walk
    // ends at the latest at a number without a file, because mode "ab" creates it empty.
    while (true) {
        FILE* file = OpenBlockFile(nAppendBlockFile, 0, "ab");
        if (!file) return nullptr;
        // C leaves the initial position of a file opened for appending to the implementation;
        // without this seek, ftell might report 0 for a long file.
        if (fseek(file, 0, SEEK_END) != 0) {
            fclose(file);
            return nullptr;
        }
        long nEnd = ftell(file);
        if (nEnd < 0) {
            fclose(file);
            return nullptr;
        }
        // A file of exactly the limit still takes one more record; one byte more and the next
        // number is tried.
        if (static_cast<uint32_t>(nEnd) <= BLOCK_FILE_APPEND_LIMIT) {
            nFileRet = nAppendBlockFile;
            return file;
        }
        fclose(file);
        nAppendBlockFile++;
    }
}

bool CBlock::WriteToDisk(unsigned int& nFileRet, unsigned int& nBlockPosRet)
{
    CAutoFile fileout(AppendBlockFile(nFileRet), SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    if (fileout.IsNull()) return LogFailure("CBlock::WriteToDisk() : AppendBlockFile failed");

    // Serialized in memory first: one write of the whole block instead of one per field.
    CDataStream ssBlock(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    ssBlock << *this;
    fileout.write(reinterpret_cast<const char*>(pchMessageStart), sizeof(pchMessageStart));
    uint32_t nSize = static_cast<uint32_t>(ssBlock.size());
    fileout << nSize;

    // Taken after the marker and the size, so the stored offset points at the block's header and
    // ReadFromDisk can deserialize from there without skipping a prefix.
    long nPos = ftell(fileout.Get());
    if (nPos < 0) return LogFailure("CBlock::WriteToDisk() : ftell failed");
    nBlockPosRet = static_cast<unsigned int>(nPos);
    fileout.write(ssBlock.data(), ssBlock.size());

    // Hands the buffered bytes to the operating system, so that a handle opened separately by
    // ReadFromDisk sees the record even when the forced write below is left out.
    fflush(fileout.Get());
    // Forcing the data to the disk is the expensive part: during the initial download it is
    // done only every 500 heights.
    if (!IsInitialBlockSync() || (nBestHeight + 1) % 500 == 0) FlushFileToDisk(fileout.Get());
    return true;
}

bool CBlock::ReadFromDisk(unsigned int nFile, unsigned int nBlockPos, bool fReadTransactions)
{
    return ReadFromDisk(nFile, nBlockPos, fReadTransactions, nullptr);
}

// phashPowChecked: the hash of a header whose proof of work is known to pass; a header read with
// that hash is that header.
bool CBlock::ReadFromDisk(unsigned int nFile, unsigned int nBlockPos, bool fReadTransactions,
                          const uint256* phashPowChecked)
{
    // Also forgets the remembered header, so a block object that is reused cannot carry over an
    // earlier proof-of-work result.
    SetNull();

    // With the header-only flag, SerializeFields stops after the 80 header bytes and the
    // transactions are not read.
    int nType = SERTYPE_DISK | (fReadTransactions ? 0 : SERTYPE_HEADER_ONLY);
    CAutoFile filein(OpenBlockFile(nFile, nBlockPos, "rb"), nType, CLIENT_VERSION_NUMBER);
    if (filein.IsNull()) return LogFailure("CBlock::ReadFromDisk() : OpenBlockFile failed");

    // A failure part way leaves the fields read so far in place, so the block must not be used
    // after false.
    try {
        filein >> *this;
    } catch (const std::exception&) {
        return LogFailure("%s() : deserialize or I/O error",
                          "bool CBlock::ReadFromDisk(unsigned int, unsigned int, bool)");
    }

    if (phashPowChecked && GetHash() == *phashPowChecked) {
        // Records the header as passed, which lets the test below succeed by comparing bytes
        // instead of running scrypt.
        WriteHeaderBytes(vchPowHeader);
        fPowHeaderKnown = true;
    }
    if (!HasValidProofOfWork()) return LogFailure("CBlock::ReadFromDisk() : errors in block header");
    return true;
}

bool CBlock::ReadFromDisk(const CChainIndexEntry* pindex, bool fReadTransactions)
{
    if (!fReadTransactions) {
        SetNull();
        nVersion = pindex->nVersion;
        // The first block has no predecessor and keeps the zero hash from SetNull.
        if (pindex->pprev) hashPrevBlock = pindex->pprev->GetBlockHash();
        hashMerkleRoot = pindex->hashMerkleRoot;
        nTime = pindex->nTime;
        nBits = pindex->nBits;
        nNonce = pindex->nNonce;
        return true;
    }
    const uint256 hashEntry = pindex->GetBlockHash();
    if (!ReadFromDisk(pindex->nFile, pindex->nBlockPos, fReadTransactions,
                      pindex->fProofOfWorkChecked ? &hashEntry : nullptr))
        return false;
    // Valid proof of work does not show that this is the wanted block, as another block's record
    // would pass too. The hash ties the bytes to the entry.
    if (GetHash() != hashEntry) return LogFailure("CBlock::ReadFromDisk() : GetHash() doesn't match index");
    // Set only after both tests passed; later reads of this entry then skip scrypt.
    pindex->fProofOfWorkChecked = true;
    return true;
}

bool EnsureDiskSpace(uint64_t nAdditionalBytes)
{
    // Compared without adding, so that no byte count can wrap the sum around.
    int64_t nFree = FreeDiskSpace(DataDirPath(true));
    // The sign is tested before the cast, which would turn a negative result into a huge amount of
    // free space. With 52429800 bytes free, 1000 more are accepted and 1001 are not.
    if (nFree >= 0 && static_cast<uint64_t>(nFree) >= MIN_FREE_DISK_SPACE &&
        static_cast<uint64_t>(nFree) - MIN_FREE_DISK_SPACE >= nAdditionalBytes)
        return true;

    fShuttingDown = true;
    std::string strMessage = _("Warning: Disk space is low");
    {
        // Held for the assignment alone, so the lock is free again while the message box is shown.
        LOCK(cs_strWarningText);
        strWarningText = strMessage;
    }
    WriteDebugLog("*** %s\n", strMessage.c_str());
    uiSignalHub.ShowMessageBox(strMessage, "Quillaret", MBS_OK | MBS_WARNING | MBS_MODAL);
    QueueShutdownRequest();
    return false;
}

// ---------------------------------------------------------------------------------------------
// Genesis blocks
// ---------------------------------------------------------------------------------------------

CBlock BuildGenesisBlockWithKey(const std::vector<unsigned char>& vchPubKey, uint32_t nTime, uint32_t nNonce)
{
    // Every byte of this transaction counts: it sets the merkle root, which is part of the header,
    // so any change here gives another block hash and the built-in nonces no longer fit.
    CTransaction txNew;
    txNew.vin.resize(1);
    txNew.vout.resize(1);
    // The 4 goes in as a one-byte data push: the small-number opcode would change the hash.
    const std::vector<unsigned char> vchTimestamp(pszGenesisTimestamp,
                                                  pszGenesisTimestamp + std::strlen(pszGenesisTimestamp));
    txNew.vin[0].scriptSig = CScript() << CBigNum(486604799) << CBigNum(4) << vchTimestamp;
    txNew.vout[0].nValue = 0;
    txNew.vout[0].scriptPubKey = CScript() << vchPubKey << OP_CHECKSIG;

    CBlock block;
    block.vtx.push_back(txNew);
    block.hashPrevBlock.SetNull();
    // Needs the transaction already in vtx; on an empty block the root would be zero.
    block.hashMerkleRoot = block.FillMerkleTree();
    block.nVersion = 1;
    block.nTime = nTime;
    block.nBits = GENESIS_BITS;
    block.nNonce = nNonce;
    return block;
}

CBlock BuildGenesisBlock(bool fTestNet)
{
    return BuildGenesisBlockWithKey(HexToBytes(pszGenesisPubKey),
                                    fTestNet ? GENESIS_TIME_TESTNET : GENESIS_TIME_MAIN,
                                    fTestNet ? GENESIS_NONCE_TESTNET : GENESIS_NONCE_MAIN);
}
