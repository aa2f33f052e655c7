// Mines the test-network block files that the chain-engine tests import, and checks them.
//
//   quillaret_mkfixture [DIR]          builds and mines the chains, writes them to DIR (default
//                                      tests/data/chain), then runs the check below on what it wrote.
//   quillaret_mkfixture --nonces LOG [DIR]
//                                      the same, taking the nonces an earlier run printed (its standard
//                                      error in LOG) where they still meet the target: a rerun after a
//                                      change that leaves the headers alone mines nothing again.
//   quillaret_mkfixture --check [DIR]  re-reads DIR and checks every file against the consensus rules
//                                      as the code in src/ implements them; exit code 0 when all hold.
//
// The keys are derived from fixed names and signing is deterministic, and each block takes the
// lowest nonce that meets its target, so a second run writes the same bytes. Every block stays at
// the test network's easiest target because each one comes more than 90 seconds after its
// predecessor. The chain engine itself is not used: a small ledger of unspent outputs here applies
// the rules that connecting a block applies (maturity, double spends, signatures, values, reward,
// the duplicate-hash rule), so the files can be judged before the engine exists.
// The records are produced by CBlock::WriteToDisk itself, in a scratch data directory.
// Mining runs on every core, each thread with its own scratchpad; everything else is single-threaded.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>

#include "chain/block.h"
#include "chain/chainindex.h"
#include "chain/main.h"
#include "chain/pow.h"
#include "chain/reward.h"
#include "crypto/base58.h"
#include "crypto/hash.h"
#include "crypto/key.h"
#include "crypto/scrypt.h"
#include "script/interpreter.h"
#include "script/keystore.h"
#include "script/script.h"
#include "script/sign.h"
#include "script/standard.h"
#include "script/transaction.h"
#include "util/bignum.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/textformat.h"
#include "util/version.h"

namespace fs = boost::filesystem;

namespace {

// Base units in one coin; the fee below is therefore 0.01 coin.
const int64_t COIN = 100000000;
/** Every fixture transaction pays this fee: well above the minimum for its size. */
const int64_t FIXTURE_FEE = 1000000;
/** Height of main's tip. */
const int MAIN_TIP_HEIGHT = 64;
// Time of block 1. Examine insists on this exact value, and the later main times are counted from
// it, so changing it changes every header and every mined nonce.
const uint32_t FIRST_BLOCK_TIME = 1700000000;
/** The fixture's own spacing rule: more than POW_TESTNET_MIN_DIFFICULTY_GAP. */
const int64_t MIN_FIXTURE_SPACING = 91;
// Smallest height difference at which a coinbase may be spent: block 31 may spend the coinbase of
// block 1, block 30 may not.
const int COINBASE_MATURITY = 30;
// Examine compares with >= for strict script hashes and with > for the duplicate-hash rule.
// FIRST_BLOCK_TIME is later than this, so both rules hold for every block after the genesis block.
const uint32_t STRICT_P2SH_TIME = 1349049600;
// Used when main-shuffled.dat is written and again when it is checked, so a new seed makes an
// existing file fail the check.
const uint32_t SHUFFLE_SEED = 20240229;
// Used only when junk.dat is written; the check scans the file instead of building the junk again.
const uint32_t JUNK_SEED = 77;
// Bytes the import scan looks at in one step. BuildJunk sizes its long gap by it and
// ScanLikeImport walks by it, so the two must agree.
const size_t IMPORT_WINDOW = 65536;

/** An output value of -1 in a transaction plan: whatever the inputs leave after the others and the fee. */
const int64_t VALUE_REST = -1;

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The first 16 of 64 hex digits, enough for a label in a report; comparisons use the full hash.
std::string ShortHex(const uint256& hash)
{
    return hash.ToString().substr(0, 16);
}

// ---------------------------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------------------------

struct CFixtureKey
{
    std::string strName;
    // Selects the form of the public key and with it the key hash and the address: the same secret
    // has a different address in each form.
    bool fCompressed;
    CKey key;
};

// The named keys, the multisig script and a key store that can sign for all of them. It starts
// empty and is filled either by Derive or from the text of keys.txt by FromText; both go through
// Add, which keeps the list and the key store in step.
class CFixtureKeys
{
public:
    // In the order of adding, which is also the order of the lines in keys.txt.
    std::vector<CFixtureKey> vKeys;
    CScript scriptRedeem;  // 1-of-2 multisig of carol and dave
    CBasicKeyStore keystore;

    /** The fixed fixture keys: each secret is the SHA-256 of "quillaret fixture key <name>". */
    void Derive()
    {
        // The table mixes compressed and uncompressed keys so that the chains hold signatures of
        // both forms. Changing a name or a form changes the key's address and so every block that
        // pays it.
        const struct
        {
            const char* pszName;
            bool fCompressed;
        } vSpecs[] = {{"miner", false}, {"alice", false}, {"bob", true}, {"carol", false}, {"dave", true}};
        for (const auto& spec : vSpecs) {
            std::string strSeed = std::string("quillaret fixture key ") + spec.pszName;
            unsigned char secret[32];
            Sha256(reinterpret_cast<const unsigned char*>(strSeed.data()), strSeed.size(), secret);
            Add(spec.pszName, CKeySecret(secret, secret + 32), spec.fCompressed);
        }
        // Must follow the loop, because Get ends the program for a name that has not been added.
        // The key store needs the script itself as well: an output holds only its hash, which is
        // not enough to sign or to recognise the output as owned.
        scriptRedeem.AssignMultisig(1, {Get("carol"), Get("dave")});
        keystore.AddRedeemScript(scriptRedeem);
    }

    void Add(const std::string& strName, const CKeySecret& vchSecret, bool fCompressed)
    {
        CFixtureKey fk;
        fk.strName = strName;
        fk.fCompressed = fCompressed;
        fk.key.SetSecret(vchSecret, fCompressed);
        keystore.AddKey(fk.key);
        vKeys.push_back(fk);
    }

    // Searches the list by name. The reference points into vKeys, so it must not be kept across a
    // later Add, which may move the elements.
    const CKey& Get(const std::string& strName) const
    {
        for (const CFixtureKey& fk : vKeys)
            if (fk.strName == strName) return fk.key;
        fprintf(stderr, "no fixture key %s\n", strName.c_str());
        std::exit(1);
    }

    CScript PayToKeyHash(const std::string& strName) const
    {
        CScript script;
        script.AssignDestination(Get(strName).GetPubKey().GetKeyID());
        return script;
    }
    // Pays to the bare public key. The coinbases use this form for the miner's share, while the
    // ordinary transactions pay to key hashes or to the script hash.
    CScript PayToPubKey(const std::string& strName) const
    {
        return CScript() << Get(strName).GetPubKey() << OP_CHECKSIG;
    }
    // The hash that stands for the multisig script in its outputs and in its address.
    CScriptID RedeemScriptID() const { return CScriptID(Sha256Ripemd160(scriptRedeem)); }
    CScript PayToScriptHash() const
    {
        CScript script;
        script.AssignDestination(RedeemScriptID());
        return script;
    }

    // Writes the text that FromText reads back: lines of space-separated fields, the kind first,
    // with # for remarks. The order of the fields has to stay the same in both methods.
    std::string ToText() const
    {
        std::string str =
            "# Keys of the fixture chains (test network). Each secret is the SHA-256 of\n"
            "# \"quillaret fixture key <name>\".\n"
            "# key <name> <secret hex> <compressed|uncompressed> <address> <secret in base 58>\n";
        for (const CFixtureKey& fk : vKeys) {
            bool fCompressed = false;
            CKeySecret vchSecret = fk.key.GetSecret(fCompressed);
            str +=
                FormatString("key %s %s %s %s %s\n", fk.strName.c_str(),
                             BytesToHex(vchSecret.data(), vchSecret.data() + vchSecret.size()).c_str(),
                             fCompressed ? "compressed" : "uncompressed",
                             CAddressCodec(CAnyDestination(fk.key.GetPubKey().GetKeyID())).ToString().c_str(),
                             CSecretCodec(vchSecret, fCompressed).ToString().c_str());
        }
        str += "# redeem <script hex> <script-hash address>: 1-of-2 multisig of carol and dave\n";
        str += FormatString("redeem %s %s\n", BytesToHex(scriptRedeem).c_str(),
                            CAddressCodec(CAnyDestination(RedeemScriptID())).ToString().c_str());
        return str;
    }

    /** Reads ToText's form; false on any line it cannot use. */
    bool FromText(const std::string& strText)
    {
        std::istringstream in(strText);
        std::string strLine;
        while (std::getline(in, strLine)) {
            if (strLine.empty() || strLine[0] == '#') continue;
            std::istringstream line(strLine);
            std::string strKind, strName, strHex, strForm, strAddress, strWif;
            line >> strKind;
            if (strKind == "key") {
                line >> strName >> strHex >> strForm >> strAddress >> strWif;
                std::vector<unsigned char> vch = HexToBytes(strHex.c_str());
                // A secret is exactly 32 bytes; text of another length is refused before a key is
                // made from it.
                if (vch.size() != 32) return false;
                Add(strName, CKeySecret(vch.begin(), vch.end()), strForm == "compressed");
                // The address is computed again from the secret and the form just read. A changed
                // digit in the secret or the wrong form word gives another address and fails here.
                if (CAddressCodec(CAnyDestination(vKeys.back().key.GetPubKey().GetKeyID())).ToString() !=
                    strAddress)
                    return false;
            } else if (strKind == "redeem") {
                line >> strHex >> strAddress;
                std::vector<unsigned char> vch = HexToBytes(strHex.c_str());
                scriptRedeem = CScript(vch);
                keystore.AddRedeemScript(scriptRedeem);
                // The same test for the script: its hash must give the address on the line.
                if (CAddressCodec(CAnyDestination(RedeemScriptID())).ToString() != strAddress) return false;
            } else {
                return false;
            }
        }
        // A file with only remarks, or one without the redeem line, is not usable either.
        return !vKeys.empty() && !scriptRedeem.empty();
    }
};

// ---------------------------------------------------------------------------------------------
// Mining
// ---------------------------------------------------------------------------------------------

std::atomic<uint64_t> nTotalHashes{0};
// Wall-clock time of the searches, added up by the main thread alone, while nTotalHashes is atomic
// because every mining thread adds to it. Blocks that take a hint add to neither.
double nTotalMiningSeconds = 0;
/** Nonces that an earlier run printed, by block tag and height ("--nonces"). */
std::map<std::pair<std::string, int>, uint32_t> mapNonceHints;
// Blocks whose nonce came from mapNonceHints without a search.
int nHintsTaken = 0;

/** Reads the progress lines of an earlier run: "<tag> height <h> nonce <n> ...". */
void ReadNonceHints(const std::string& strPath)
{
    // A file that cannot be opened gives no lines and so no hints, and every block is then
    // searched for.
    std::ifstream in(strPath);
    std::string strLine;
    while (std::getline(in, strLine)) {
        std::istringstream line(strLine);
        std::string strTag, strHeight, strNonceWord;
        int nHeight = 0;
        uint32_t nNonce = 0;
        // Other output in the log, such as timings, fails either the extraction or the two word
        // tests and is passed over. The line "main height 31 nonce 12345" stores 12345 under
        // ("main", 31); a later line for the same block replaces it.
        if (line >> strTag >> strHeight >> nHeight >> strNonceWord >> nNonce && strHeight == "height" &&
            strNonceWord == "nonce")
            mapNonceHints[std::make_pair(strTag, nHeight)] = nNonce;
    }
}

// Shared by the threads that search one block: nNextChunk hands out the work and nBest collects
// the result. Each block needs a fresh one.
struct CNonceSearch
{
    // Number of the next chunk to hand out. It has 64 bits so that its product with the chunk size
    // can pass 2^32 without wrapping.
    std::atomic<uint64_t> nNextChunk{0};
    /** The lowest nonce found so far; above 2^32 while none is. */
    std::atomic<uint64_t> nBest{UINT64_MAX};
};

// Nonces per handed-out chunk: chunk 3 covers 6144 to 8191. A larger chunk touches the shared
// counter less often but leaves more useless work once a nonce is found.
const uint64_t NONCE_CHUNK = 2048;

// Chunks go out in increasing order and a thread stops only at a chunk that starts past the best
// nonce found, so the result is the lowest nonce that works, whatever the thread count.
void SearchNonces(CNonceSearch& search, const CBlock& blockBase)
{
    // At least one lane, since the loop below advances by nBatch and would never move with 0.
    const size_t nBatch = std::max<size_t>(ScryptPreferredBatch(), 1);
    CBigNum bnTarget;
    bnTarget.AssignCompact(blockBase.nBits);
    // The compact form is expanded once, so each hash costs only one comparison of 256-bit
    // numbers.
    const uint256 hashTarget = bnTarget.ToUint256();
    std::vector<unsigned char> vScratch(ScryptMultiScratchpadSize(nBatch));
    std::vector<unsigned char> vHeaders(nBatch * BLOCK_HEADER_SIZE);
    std::vector<uint256> vHashes(nBatch);
    // Each thread needs its own header because it keeps changing the nonce. Only the header fields
    // are copied: the proof-of-work hash covers nothing else, and the transactions can be left
    // out.
    CBlock block;
    block.nVersion = blockBase.nVersion;
    block.hashPrevBlock = blockBase.hashPrevBlock;
    block.hashMerkleRoot = blockBase.hashMerkleRoot;
    block.nTime = blockBase.nTime;
    block.nBits = blockBase.nBits;
    uint64_t nHashes = 0;

    while (true) {
        uint64_t nStart = search.nNextChunk.fetch_add(1) * NONCE_CHUNK;
        // While nothing is found nBest is the largest 64-bit value and cannot stop anyone. With a
        // best nonce of 5000, the chunk starting at 4096 is still searched, because it may hold a
        // lower one, and the chunk starting at 6144 is not.
        if (nStart > 0xFFFFFFFFull || nStart > search.nBest) break;
        for (uint64_t nBase = nStart; nBase < nStart + NONCE_CHUNK; nBase += nBatch) {
            size_t nCount = 0;
            // Nonces have 32 bits. The sum is taken in 64 bits, so a batch that reaches past the
            // end is shortened instead of wrapping round to nonce 0.
            for (; nCount < nBatch && nBase + nCount <= 0xFFFFFFFFull; nCount++) {
                block.nNonce = static_cast<uint32_t>(nBase + nCount);
                block.WriteHeaderBytes(&vHeaders[nCount * BLOCK_HEADER_SIZE]);
            }
            if (nCount == 0) break;
            ScryptHashMulti(vHeaders.data(), nCount, vHashes.data(), vScratch.data(), vScratch.size());
            nHashes += nCount;
            bool fFound = false;
            // Going upwards, the first hit is the lowest of the batch, and later batches of this
            // chunk hold only higher nonces.
            for (size_t i = 0; i < nCount; i++) {
                if (vHashes[i] <= hashTarget) {
                    uint64_t nFound = nBase + i;
                    uint64_t nPrev = search.nBest;
                    // A failed exchange loads the current best into nPrev and the test runs again.
                    // If this thread has 5000 and the best is 7000, it stores 5000; if another
                    // thread has stored 4200 in the meantime, the loop ends and 4200 stays.
                    while (nFound < nPrev && !search.nBest.compare_exchange_weak(nPrev, nFound)) {
                    }
                    fFound = true;
                    break;
                }
            }
            if (fFound) break;
        }
    }
    // Added once per thread at its end, so the hash loop does not contend for the shared counter.
    nTotalHashes += nHashes;
}

/** Sets the lowest nonce whose proof-of-work hash meets nBits. Exits when none of the 2^32 does.
 *  A hint from an earlier run is taken when it meets the target: with the same header it is the
 *  nonce the search would find. */
void MineBlock(CBlock& block, const std::string& strTag, int nHeight)
{
    // The tag belongs to the key because heights repeat: main and the fork both have a block 63,
    // and all the fault blocks are at height 65.
    auto itHint = mapNonceHints.find(std::make_pair(strTag, nHeight));
    if (itHint != mapNonceHints.end()) {
        block.nNonce = itHint->second;
        // The target test is all that a hint has to pass. A hint that fails it, for instance
        // because the header has changed, is dropped and the search starts from nonce 0 as usual.
        if (CheckProofOfWork(block.GetPoWHash(), block.nBits)) {
            nHintsTaken++;
            return;
        }
    }
    auto start = std::chrono::steady_clock::now();
    // hardware_concurrency may return 0 when the number is unknown.
    unsigned int nThreads = std::max(1u, std::thread::hardware_concurrency());
    CNonceSearch search;
    std::vector<std::thread> vThreads;
    // The threads read the caller's block by reference, so it must stay unchanged until all of
    // them have been joined.
    for (unsigned int i = 0; i < nThreads; i++)
        vThreads.emplace_back(SearchNonces, std::ref(search), std::cref(block));
    for (std::thread& thread : vThreads)
        thread.join();
    nTotalMiningSeconds += SecondsSince(start);
    // No thread found a nonce: nBest still has its starting value, which lies above every 32-bit
    // nonce.
    if (search.nBest > 0xFFFFFFFFull) {
        fprintf(stderr, "no nonce meets the target of a block; change its time\n");
        std::exit(1);
    }
    block.nNonce = static_cast<uint32_t>(search.nBest.load());
}

/** Forces the scrypt variant with the highest throughput on this machine, timed one thread at a
 *  time; returns its name. */
std::string ChooseFastestScrypt()
{
    // Runs each available variant on dummy headers for about 0.3 seconds and forces the one with
    // the best rate. The choice only affects the speed of mining; the lowest nonce that meets a
    // target stays the same.
    std::string strBest;
    double nBestRate = 0;
    for (const std::string& strName : ListScryptVariants()) {
        const CScryptVariant* pvariant = FindScryptVariant(strName);
        if (!pvariant) continue;
        const size_t nLanes = std::max<size_t>(pvariant->nLanes, 1);
        // Eight full sets of lanes per call, so that the cost of the call itself and of reading
        // the clock weighs little. The content of the headers does not matter for the timing.
        const size_t nBatch = 8 * nLanes;
        std::vector<unsigned char> vScratch(ScryptMultiScratchpadSize(nLanes));
        std::vector<unsigned char> vHeaders(nBatch * BLOCK_HEADER_SIZE, 0x5a);
        std::vector<uint256> vHashes(nBatch);
        auto start = std::chrono::steady_clock::now();
        uint64_t nDone = 0;
        while (SecondsSince(start) < 0.3) {
            ScryptHashMultiWithVariant(*pvariant, vHeaders.data(), nBatch, vHashes.data(), vScratch.data(),
                                       vScratch.size());
            nDone += nBatch;
        }
        // The clock is read again here because the last batch runs past the 0.3 seconds; dividing
        // by 0.3 would favour variants with large batches.
        double nRate = nDone / SecondsSince(start);
        fprintf(stderr, "  scrypt variant %-12s %8.0f hashes/s on one thread\n", strName.c_str(), nRate);
        if (nRate > nBestRate) {
            nBestRate = nRate;
            strBest = strName;
        }
    }
    // When no listed variant could be found, nothing is forced and the variant already selected
    // stays in use.
    if (!strBest.empty()) ForceScryptVariant(strBest);
    return GetScryptVariantName();
}

// ---------------------------------------------------------------------------------------------
// CheckBlock with its reason
// ---------------------------------------------------------------------------------------------

/** CBlock::CheckBlock on a copy; "" when it passes, else the failure lines it logged. */
std::string CheckBlockReason(const CBlock& blockIn)
{
    // CheckBlock returns only true or false and writes its reason to the log. So the length of the
    // log is noted first, the check is run, and after a failure whatever was added is read. This
    // needs the test network's data directory that main sets up, and no other writer of the log
    // during the call.
    CBlock block = blockIn;
    const fs::path pathLog = DataDirPath(true) / "debug.log";
    boost::system::error_code ec;
    // No log file yet means that all of it will be new.
    uintmax_t nBefore = fs::exists(pathLog) ? fs::file_size(pathLog, ec) : 0;
    if (block.CheckBlock()) return "";
    std::string strReason;
    std::ifstream in(pathLog.string(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(nBefore));
    std::string strLine;
    while (std::getline(in, strLine)) {
        // The prefix is 7 characters long, which is what substr removes: "ERROR: CheckBlock() :
        // hashMerkleRoot mismatch" becomes the text that BuildFaults expects. Several lines are
        // joined with "; ".
        if (strLine.rfind("ERROR: ", 0) != 0) continue;
        if (!strReason.empty()) strReason += "; ";
        strReason += strLine.substr(7);
    }
    // An empty string means the block passed, so a failure without any logged line still needs
    // some text.
    return strReason.empty() ? "CheckBlock failed" : strReason;
}

// ---------------------------------------------------------------------------------------------
// The ledger: a chain of blocks with its unspent outputs
// ---------------------------------------------------------------------------------------------

struct CCoin
{
    // An unspent output together with the two facts the maturity rule needs: the height of its
    // block and whether a coinbase made it.
    CTxOut txout;
    int nHeight;
    bool fCoinbase;
};

// Examine finds any output of a transaction with lower_bound, which works because the outputs of
// one hash stand together, lowest index first.
typedef std::map<COutPoint, CCoin> CoinMap;

// A chain from the genesis block up, with its coins, its past transactions and linked index
// entries. Call Init once, then for each new block Examine and, if it returns nothing, Apply.
// Examine works on copies and changes nothing, so several candidate blocks can be judged against
// the same tip.
class CLedger
{
public:
    std::vector<CBlock> vBlocks;  // by height, the genesis block first
    // The outputs spendable after the tip. The outputs of the genesis block are never entered.
    CoinMap mapCoins;
    /** Every transaction the chain ever held, for signing and verification. */
    std::map<uint256, CTransaction> mapTxs;
    // The coinbase scripts of the applied blocks, for the fixture rule that none is used twice.
    std::set<CScript> setCoinbaseScripts;

    CLedger() {}
    // A copied entry would go on pointing into the other ledger's deques. A second chain is
    // therefore made by applying the blocks again, as BuildFork does.
    CLedger(const CLedger&) = delete;
    CLedger& operator=(const CLedger&) = delete;

    // The genesis block has height 0; before Init the result is -1, and Tip must not be called
    // then.
    int Height() const { return static_cast<int>(vBlocks.size()) - 1; }
    // The pointer stays valid when further blocks are applied, because appending to a deque moves
    // no element.
    const CChainIndexEntry* Tip() const { return &deqEntries.back(); }
    uint256 TipHash() const { return deqHashes.back(); }
    const CChainIndexEntry* EntryAt(int nHeight) const { return &deqEntries[nHeight]; }

    /** Starts from the genesis block, whose outputs are never spendable. */
    void Init(const CBlock& genesis) { AddEntry(genesis); }

    /** Everything that keeps the block from connecting on top of the tip, one text per broken
     *  rule; with fFixtureRules also the fixture's own rules. Empty when the block is sound. */
    std::vector<std::string> Examine(const CBlock& block, const CFixtureKeys& keys, bool fFixtureRules,
                                     int64_t* pnFeesRet = nullptr) const
    {
        LOCK(cs_main);
        // Broken rules are collected instead of stopping at the first, so that a fault block can
        // be shown to break exactly one.
        std::vector<std::string> vErrors;
        const int nHeight = Height() + 1;
        const CChainIndexEntry* pindexPrev = Tip();

        std::string strCheck = CheckBlockReason(block);
        if (!strCheck.empty()) vErrors.push_back(strCheck);
        if (block.hashPrevBlock != TipHash()) vErrors.push_back("predecessor is not the tip");
        if (block.nBits != GetNextWorkRequired(pindexPrev, &block))
            vErrors.push_back(FormatString("nBits %08x is not the required %08x", block.nBits,
                                           GetNextWorkRequired(pindexPrev, &block)));
        // The time must be later than the median; an equal time is refused, and fault-time.dat is
        // built on that very border.
        if (static_cast<int64_t>(block.nTime) <= pindexPrev->GetMedianTimePast())
            vErrors.push_back("time not after the median time past");

        const bool fStrict = block.nTime >= STRICT_P2SH_TIME;
        const bool fDuplicateRule = block.nTime > STRICT_P2SH_TIME;
        // A working copy of the coins. It lets a transaction spend outputs made earlier in the
        // same block, and lets a second spend in the block be seen, while the ledger itself stays
        // as it is.
        CoinMap view = mapCoins;
        // The transactions of this block so far. Checking a signature needs the whole transaction
        // that made the output, and for a same-block spend mapTxs does not have it yet.
        std::map<uint256, CTransaction> mapLocal;
        int64_t nFees = 0;
        unsigned int nSigOps = 0;
        for (size_t i = 0; i < block.vtx.size(); i++) {
            const CTransaction& tx = block.vtx[i];
            const uint256 hash = tx.GetHash();
            if (!tx.IsFinalAt(nHeight, block.nTime)) vErrors.push_back("transaction not final");
            if (fDuplicateRule) {
                // Asking for index 0 or above finds the hash even when output 0 is spent and only
                // output 2 is left. As the view also holds what this block has added, a
                // transaction repeated within the block is found too.
                auto it = view.lower_bound(COutPoint(hash, 0));
                if (it != view.end() && it->first.hash == hash)
                    vErrors.push_back("transaction hash with unspent outputs already in the chain");
            }
            nSigOps += tx.CountSigOps();
            // Cleared when an input is missing. The transaction then adds no fee and no outputs,
            // so one missing input gives one error and no follow-up error about values.
            bool fTxGood = true;
            int64_t nValueIn = 0;
            if (!tx.IsCoinbaseTx()) {
                for (unsigned int n = 0; n < tx.vin.size() && fTxGood; n++) {
                    const COutPoint& prevout = tx.vin[n].prevout;
                    auto it = view.find(prevout);
                    if (it == view.end()) {
                        vErrors.push_back("input missing or already spent: " + prevout.ToString());
                        fTxGood = false;
                        break;
                    }
                    const CCoin& coin = it->second;
                    // The coinbase of block 36 spent in block 65 has depth 65 - 36 = 29 and is
                    // reported; block 1 spent in block 31 has depth 30 and passes. The transaction
                    // goes on being counted, so its fee still enters the reward and no second
                    // error appears.
                    if (coin.fCoinbase && nHeight - coin.nHeight < COINBASE_MATURITY)
                        vErrors.push_back(FormatString("coinbase spent at depth %d", nHeight - coin.nHeight));
                    // The operations hidden in a redeem script can only be counted with the
                    // output's script and the spending input at hand, so they are added here and
                    // not in the count above.
                    if (fStrict && coin.txout.scriptPubKey.IsScriptHashOutput())
                        nSigOps += coin.txout.scriptPubKey.CountSigOps(tx.vin[n].scriptSig);
                    const CTransaction* ptxFrom = nullptr;
                    // Look in this block first, then in the chain.
                    auto itLocal = mapLocal.find(prevout.hash);
                    if (itLocal != mapLocal.end()) ptxFrom = &itLocal->second;
                    auto itTx = mapTxs.find(prevout.hash);
                    if (!ptxFrom && itTx != mapTxs.end()) ptxFrom = &itTx->second;
                    if (!ptxFrom || !VerifySignature(*ptxFrom, tx, n, fStrict, 0))
                        vErrors.push_back("signature check failed");
                    nValueIn += coin.txout.nValue;
                }
                if (fTxGood) {
                    // The fee is what the inputs leave after the outputs; the sum of all fees goes
                    // into the reward below.
                    if (nValueIn < tx.GetValueOut()) vErrors.push_back("value in < value out");
                    nFees += nValueIn - tx.GetValueOut();
                    // The coins are removed only after every input has been looked up, and before
                    // the transaction's own outputs are added.
                    for (const CTxIn& txin : tx.vin)
                        view.erase(txin.prevout);
                }
            }
            // Coinbases come here as well. Adding the outputs after the inputs were checked means
            // a transaction can spend only from transactions that stand before it in the block.
            if (fTxGood) {
                for (uint32_t n = 0; n < tx.vout.size(); n++)
                    view[COutPoint(hash, n)] = CCoin{tx.vout[n], nHeight, tx.IsCoinbaseTx()};
                mapLocal[hash] = tx;
            }
        }
        if (nSigOps > 20000) vErrors.push_back("too many signature operations");

        if (!block.vtx.empty()) {
            // The reward includes the fees, so it can only be computed after the loop over the
            // transactions.
            const int64_t nReward = ComputeBlockReward(nHeight, nFees, block.hashPrevBlock);
            const int64_t nClaimed = block.vtx[0].GetValueOut();
            if (nClaimed > nReward)
                vErrors.push_back(
                    FormatString("coinbase claims %" PRId64 " more than the reward", nClaimed - nReward));
            // Claiming less than the reward breaks no rule of the chain, but the fixture blocks
            // are meant to claim exactly the full amount.
            if (fFixtureRules && nClaimed != nReward) vErrors.push_back("fixture: coinbase claims less");
        }

        // These rules are stricter than the chain's and are switched off for fault blocks. The
        // block with the median time would otherwise also break the spacing rule, and the one with
        // the excessive coinbase would be reported twice.
        if (fFixtureRules) {
            if (nHeight == 1 && block.nTime != FIRST_BLOCK_TIME) vErrors.push_back("fixture: block 1 time");
            if (static_cast<int64_t>(block.nTime) < pindexPrev->GetBlockTime() + MIN_FIXTURE_SPACING)
                vErrors.push_back("fixture: less than 91 s after its predecessor");
            if (block.nBits != bnPowTargetLimit.ToCompact())
                vErrors.push_back("fixture: not the easiest target");
            if (!block.vtx.empty()) {
                const CScript& scriptSig = block.vtx[0].vin[0].scriptSig;
                // Compares the start of the script with the height as CScript writes it. The extra
                // 1 in the size test demands at least one more byte, where the tag goes.
                CScript scriptHeight = CScript() << static_cast<int64_t>(nHeight);
                if (scriptSig.size() < scriptHeight.size() + 1 ||
                    !std::equal(scriptHeight.begin(), scriptHeight.end(), scriptSig.begin()))
                    vErrors.push_back("fixture: coinbase script does not begin with the height");
                if (setCoinbaseScripts.count(scriptSig)) vErrors.push_back("fixture: coinbase script reused");
            }
            for (const CTransaction& tx : block.vtx) {
                if (tx.nVersion != 2 || tx.strTxComment.empty())
                    vErrors.push_back("fixture: transaction not version 2 with a comment");
                // Ties the chains to keys.txt: when the keys come from that file, this shows that
                // its owner can recognise every output.
                for (const CTxOut& txout : tx.vout)
                    if (!KeyStoreOwnsScript(keys.keystore, txout.scriptPubKey))
                        vErrors.push_back("fixture: output owned by no fixture key");
            }
        }
        if (pnFeesRet) *pnFeesRet = nFees;
        return vErrors;
    }

    /** Puts the block on top of the tip; it must have passed Examine. */
    void Apply(const CBlock& block)
    {
        // Nothing is checked here. Taken before AddEntry, which moves the height on.
        const int nHeight = Height() + 1;
        for (const CTransaction& tx : block.vtx) {
            const uint256 hash = tx.GetHash();
            // Transactions are taken in block order, so an output made and spent in the same block
            // goes in and comes out again. In block 32 output 0 of the first transaction is
            // entered and then removed by the second.
            if (!tx.IsCoinbaseTx())
                for (const CTxIn& txin : tx.vin)
                    mapCoins.erase(txin.prevout);
            for (uint32_t n = 0; n < tx.vout.size(); n++)
                mapCoins[COutPoint(hash, n)] = CCoin{tx.vout[n], nHeight, tx.IsCoinbaseTx()};
            // Kept after all its outputs are spent, because the signature checks look up earlier
            // transactions here.
            mapTxs[hash] = tx;
        }
        setCoinbaseScripts.insert(block.vtx[0].vin[0].scriptSig);
        AddEntry(block);
    }

private:
    // Deques: entries point at their predecessors and at their hashes, which must not move.
    std::deque<CChainIndexEntry> deqEntries;
    // Separate from vBlocks, because an entry needs a pointer to its hash that lasts.
    std::deque<uint256> deqHashes;

    void AddEntry(const CBlock& block)
    {
        // The hash goes in first so that the entry can point to it.
        deqHashes.push_back(block.GetHash());
        deqEntries.emplace_back(1, 0, block);
        CChainIndexEntry& entry = deqEntries.back();
        entry.pBlockHash = &deqHashes.back();
        if (deqEntries.size() > 1) {
            // The link to the predecessor is what the median time and the next target are worked
            // out from.
            entry.pprev = &deqEntries[deqEntries.size() - 2];
            entry.nBlockHeight = entry.pprev->nBlockHeight + 1;
            // The work of the whole chain up to this block. RunCheck compares it between the two
            // tips to show that the fork wins.
            entry.bnTotalWork = entry.pprev->bnTotalWork + entry.ComputeWork();
        } else {
            entry.nBlockHeight = 0;
            entry.bnTotalWork = entry.ComputeWork();
        }
        vBlocks.push_back(block);
    }
};

// ---------------------------------------------------------------------------------------------
// Building blocks
// ---------------------------------------------------------------------------------------------

/** Notes for the manifest: what each special transaction shows. */
std::map<uint256, std::string> mapTxNotes;

// Builds one block on the ledger's tip. Call AddTx for each transaction in block order, then
// Finish once, which needs all the fees. It reads the ledger but does not change it: the caller
// applies the finished block, and the ledger must stay at the same tip while the builder is in
// use.
class CBlockBuilder
{
public:
    CBlockBuilder(const CLedger& ledgerIn, const CFixtureKeys& keysIn, uint32_t nTime,
                  const std::string& strTag)
        : ledger(ledgerIn), keys(keysIn), view(ledgerIn.mapCoins), strBlockTag(strTag)
    {
        // The time is set before anything else since Finish works out the target from it.
        block.nTime = nTime;
        block.hashPrevBlock = ledger.TipHash();
    }

    /** Adds a transaction spending vInputs (looked up among the outputs this block leaves, or
     *  with fFromChain among the chain's, spent or not) and paying vOutputs (VALUE_REST: what the
     *  inputs leave after the fee); signs every input from pkeystore (default: every fixture key). */
    CTransaction AddTx(const std::vector<COutPoint>& vInputs,
                       const std::vector<std::pair<CScript, int64_t>>& vOutputs,
                       const std::string& strComment, const CKeyStore* pkeystore = nullptr,
                       bool fFromChain = false)
    {
        const CKeyStore& keystore = pkeystore ? *pkeystore : keys.keystore;
        CTransaction tx;
        tx.strTxComment = strComment;
        int64_t nValueIn = 0;
        std::vector<CScript> vPrevScripts;
        for (const COutPoint& prevout : vInputs) {
            // The view no longer has what this block has spent, while the ledger still does. That
            // is how the double-spend fault gets its second transaction built and signed.
            const CoinMap& coins = fFromChain ? ledger.mapCoins : view;
            auto it = coins.find(prevout);
            if (it == coins.end()) Fail("input not available: " + prevout.ToString());
            nValueIn += it->second.txout.nValue;
            vPrevScripts.push_back(it->second.txout.scriptPubKey);
            tx.vin.push_back(CTxIn(prevout));
        }
        // The fixed amounts are added up first, so VALUE_REST may stand anywhere in the list. With
        // inputs of 500 coins and a fixed output of 400, the rest is 500 - 400 - 0.01 = 99.99
        // coins. Use it at most once: two such outputs would each get the whole rest.
        int64_t nValueFixed = 0;
        for (const auto& output : vOutputs)
            if (output.second != VALUE_REST) nValueFixed += output.second;
        for (const auto& output : vOutputs) {
            int64_t nValue =
                output.second == VALUE_REST ? nValueIn - nValueFixed - FIXTURE_FEE : output.second;
            // Also catches fixed amounts that leave nothing for the rest after the fee.
            if (nValue <= 0) Fail("transaction pays no positive amount");
            tx.vout.push_back(CTxOut(nValue, output.first));
        }
        // HASHTYPE_ALL signs all inputs and outputs, so the list of both must be complete before
        // the first signature.
        for (unsigned int n = 0; n < tx.vin.size(); n++)
            if (!SignInputForScript(keystore, vPrevScripts[n], tx, n, HASHTYPE_ALL)) Fail("signing failed");
        // Equals FIXTURE_FEE whenever one output took VALUE_REST.
        nFees += nValueIn - tx.GetValueOut();
        // The hash covers the signatures, so it is final only after signing.
        const uint256 hash = tx.GetHash();
        for (const CTxIn& txin : tx.vin)
            view.erase(txin.prevout);
        // The new outputs go into the view under the height of the block being built, so a later
        // AddTx of the same builder can spend them.
        for (uint32_t n = 0; n < tx.vout.size(); n++)
            view[COutPoint(hash, n)] = CCoin{tx.vout[n], ledger.Height() + 1, false};
        block.vtx.push_back(tx);
        return tx;
    }

    /** Adds the coinbase (first), paying the reward plus nExtra to the miner's public key and
     *  nToAlice of it to alice, sets the merkle root (one bit of it flipped when fBadMerkleRoot),
     *  the target, and mines. */
    CBlock Finish(int64_t nExtra = 0, int64_t nToAlice = 0, bool fBadMerkleRoot = false)
    {
        const int nHeight = ledger.Height() + 1;
        CTransaction txCoinbase;
        txCoinbase.vin.resize(1);
        std::string strTag = "quillaret fixture " + strBlockTag;
        // The height and the tag together make each coinbase different, also between main, the
        // fork and the fault blocks at equal heights.
        txCoinbase.vin[0].scriptSig = CScript() << static_cast<int64_t>(nHeight)
                                                << std::vector<unsigned char>(strTag.begin(), strTag.end());
        txCoinbase.strTxComment = FormatString("fixture %s block %d", strBlockTag.c_str(), nHeight);
        // The fees must be final here. An nExtra of 1 makes the coinbase claim one base unit more
        // than allowed, which is the reward fault.
        const int64_t nReward = ComputeBlockReward(nHeight, nFees, block.hashPrevBlock) + nExtra;
        // What goes to alice is taken from the miner's part, so the total claimed stays the same.
        txCoinbase.vout.push_back(CTxOut(nReward - nToAlice, keys.PayToPubKey("miner")));
        if (nToAlice > 0) txCoinbase.vout.push_back(CTxOut(nToAlice, keys.PayToKeyHash("alice")));
        // The coinbase is made last, as it depends on the fees, but has to stand first; everything
        // after it moves up by one place.
        block.vtx.insert(block.vtx.begin(), txCoinbase);
        block.hashMerkleRoot = block.FillMerkleTree();
        // Flipped before mining, so the block has valid proof of work for its wrong root and fails
        // only the root check.
        if (fBadMerkleRoot) *block.hashMerkleRoot.begin() ^= 0x01;
        {
            LOCK(cs_main);
            // The target is a header field and depends on the block's time, so it is set after the
            // time and before the nonce is searched.
            block.nBits = GetNextWorkRequired(ledger.Tip(), &block);
        }
        auto start = std::chrono::steady_clock::now();
        // The last change to the header: altering any field after this would make the nonce
        // worthless.
        MineBlock(block, strBlockTag, nHeight);
        // ReadNonceHints parses this line, so the order "tag height h nonce n" and tags without
        // spaces have to be kept.
        fprintf(stderr, "  %-18s height %2d  nonce %10u  %5.1f s  %s\n", strBlockTag.c_str(), nHeight,
                block.nNonce, SecondsSince(start), block.GetHash().ToString().c_str());
        return block;
    }

    // Open to callers because some blocks need a correction: the fork adds a ready-made
    // transaction by hand, and the double-spend fault has to leave out one fee.
    int64_t nFees = 0;
    CBlock block;

private:
    const CLedger& ledger;
    const CFixtureKeys& keys;
    // The chain's coins as this block leaves them so far: without what it spends, with what it
    // creates.
    CoinMap view;
    std::string strBlockTag;

    // Never returns, which lets AddTx go on using its iterator after the test without a further
    // branch.
    [[noreturn]] void Fail(const std::string& strWhat)
    {
        fprintf(stderr, "block %s: %s\n", strBlockTag.c_str(), strWhat.c_str());
        std::exit(1);
    }
};

// The outpoint of a coinbase output of an applied block. The second output exists only where
// Finish paid part of the reward to alice.
COutPoint CoinbaseOf(const CLedger& ledger, int nHeight, uint32_t n = 0)
{
    return COutPoint(ledger.vBlocks[nHeight].vtx[0].GetHash(), n);
}

// Gaps run from 91 to 118 seconds, depending on the last digit of the height, and so never go
// below the minimum spacing. Block 2 comes 91 + 3 * 2 = 97 seconds after block 1, at 1700000097.
uint32_t MainBlockTime(const CLedger& ledger)
{
    const int nHeight = ledger.Height() + 1;
    if (nHeight == 1) return FIRST_BLOCK_TIME;
    return ledger.Tip()->nTime + MIN_FIXTURE_SPACING + 3 * (nHeight % 10);
}

// The one way into the ledger for newly built blocks: a mistake in the plans ends the run here,
// before anything is written.
void ApplyChecked(CLedger& ledger, const CBlock& block, const CFixtureKeys& keys)
{
    std::vector<std::string> vErrors = ledger.Examine(block, keys, true);
    if (!vErrors.empty()) {
        fprintf(stderr, "built block at height %d is unsound:\n", ledger.Height() + 1);
        for (const std::string& str : vErrors)
            fprintf(stderr, "  %s\n", str.c_str());
        std::exit(1);
    }
    ledger.Apply(block);
}

struct CSpecials
{
    // Hashes that the manifest explains by name; BuildMain sets the first three and BuildFork the
    // last.
    uint256 hashBack, hashConf, hashBoth, hashForkDoubleSpend;
    // Kept whole, because the fork must hold the same signed transaction and not merely one that
    // pays the same.
    CTransaction txBoth;  // in main's block N-1 and in the fork's first block
};

// Keyed by hash, so one note serves a transaction that appears in both branches.
void Note(const CTransaction& tx, const std::string& strNote)
{
    mapTxNotes[tx.GetHash()] = strNote;
}

/** Blocks 1 to MAIN_TIP_HEIGHT. Coinbases left unspent for the faults: 28, 29, 30 and 36. */
void BuildMain(CLedger& ledger, const CFixtureKeys& keys, CSpecials& specials)
{
    // Transactions that later blocks spend, under short names. Out looks them up with at, so a
    // wrong name throws instead of making an empty entry.
    std::map<std::string, CTransaction> mapNamed;
    auto Out = [&](const std::string& strName, uint32_t n) {
        return COutPoint(mapNamed.at(strName).GetHash(), n);
    };

    // Holds only dave's key and the redeem script. With every key present the signature for the
    // 1-of-2 script could be carol's; this store forces it to be dave's.
    CBasicKeyStore keystoreDave;
    keystoreDave.AddKey(keys.Get("dave"));
    keystoreDave.AddRedeemScript(keys.scriptRedeem);

    // Each turn builds one block on the current tip and applies it, which moves the height on. A
    // height that is not listed in the switch gets a block with just its coinbase.
    while (ledger.Height() < MAIN_TIP_HEIGHT) {
        const int h = ledger.Height() + 1;
        CBlockBuilder b(ledger, keys, MainBlockTime(ledger), "main");
        int64_t nToAlice = 0;
        switch (h) {
            case 10:
            case 25:
                nToAlice = 100 * COIN;  // a coinbase with two outputs
                break;
            // 31 is the first height at which the coinbase of block 1 may be spent. Both outputs
            // are used again in block 34.
            case 31: {
                CTransaction tx = b.AddTx(
                    {CoinbaseOf(ledger, 1)},
                    {{keys.PayToKeyHash("alice"), 1000 * COIN}, {keys.PayToKeyHash("bob"), VALUE_REST}},
                    "spends the coinbase of block 1 at depth 30");
                Note(tx, "spends the coinbase of block 1 at depth exactly 30 (coinbase maturity)");
                mapNamed["t31"] = tx;
                break;
            }
            // The order of the calls is the order in the block, and each transaction needs the one
            // before it. Output 1 of the first stays unspent until block 34.
            case 32: {
                CTransaction ta = b.AddTx(
                    {CoinbaseOf(ledger, 2)},
                    {{keys.PayToKeyHash("carol"), 3000 * COIN}, {keys.PayToKeyHash("miner"), VALUE_REST}},
                    "first of a chain of three in one block");
                CTransaction tb = b.AddTx(
                    {COutPoint(ta.GetHash(), 0)},
                    {{keys.PayToKeyHash("dave"), 2000 * COIN}, {keys.PayToKeyHash("carol"), VALUE_REST}},
                    "spends an output of the previous transaction of this block");
                CTransaction tc =
                    b.AddTx({COutPoint(tb.GetHash(), 0)}, {{keys.PayToKeyHash("alice"), VALUE_REST}},
                            "and again: the third of the chain");
                Note(ta, "pays carol; its output 0 is spent in this same block");
                Note(tb, "spends output 0 of the block's previous transaction (same-block spend)");
                Note(tc, "spends output 0 of the block's previous transaction (same-block spend)");
                mapNamed["t32a"] = ta;
                mapNamed["t32b"] = tb;
                mapNamed["t32c"] = tc;
                break;
            }
            // Two script-hash outputs, one for each signer: carol's key spends output 0 in block
            // 34, dave's spends output 1 in block 40.
            case 33: {
                CTransaction tx = b.AddTx({CoinbaseOf(ledger, 3)},
                                          {{keys.PayToScriptHash(), 2000 * COIN},
                                           {keys.PayToScriptHash(), 500 * COIN},
                                           {keys.PayToKeyHash("bob"), VALUE_REST}},
                                          "pays a 1-of-2 multisig script hash twice");
                Note(tx, "pay-to-script-hash outputs 0 and 1 (1-of-2 multisig of carol and dave)");
                mapNamed["p2sh"] = tx;
                break;
            }
            case 34: {
                CTransaction tq = b.AddTx({Out("p2sh", 0)}, {{keys.PayToKeyHash("alice"), VALUE_REST}},
                                          "spends a script-hash output with carol's key");
                CTransaction t2 = b.AddTx(
                    {Out("t31", 0)},
                    {{keys.PayToKeyHash("bob"), 400 * COIN}, {keys.PayToKeyHash("alice"), VALUE_REST}},
                    "alice pays bob");
                // One input belongs to bob and the other to the miner, so this transaction needs
                // signatures by two different keys.
                CTransaction t3 =
                    b.AddTx({Out("t31", 1), Out("t32a", 1)}, {{keys.PayToKeyHash("carol"), VALUE_REST}},
                            "two inputs of two owners");
                Note(tq, "spends the pay-to-script-hash output 0 of block 33 (signed by carol)");
                Note(t3, "two inputs (bob's compressed key, the miner's key hash)");
                mapNamed["t34b"] = t2;
                break;
            }
            case 37: {
                CTransaction t1 = b.AddTx({CoinbaseOf(ledger, 4)},
                                          {{keys.PayToKeyHash("alice"), 100 * COIN},
                                           {keys.PayToKeyHash("bob"), 200 * COIN},
                                           {keys.PayToKeyHash("carol"), 300 * COIN},
                                           {keys.PayToKeyHash("dave"), 400 * COIN},
                                           {keys.PayToKeyHash("miner"), VALUE_REST}},
                                          "five outputs");
                b.AddTx({CoinbaseOf(ledger, 5)}, {{keys.PayToKeyHash("dave"), VALUE_REST}},
                        "a coinbase to dave");
                // Mixes two output forms in one transaction: the coinbases pay a bare public key,
                // the third input pays a key hash.
                CTransaction t3 = b.AddTx({CoinbaseOf(ledger, 6), CoinbaseOf(ledger, 7), Out("t34b", 0)},
                                          {{keys.PayToKeyHash("alice"), VALUE_REST}}, "three inputs");
                Note(t3, "three inputs: two pay-to-public-key coinbases and a key-hash output");
                mapNamed["t37a"] = t1;
                break;
            }
            case 40: {
                CTransaction tx = b.AddTx({Out("p2sh", 1)}, {{keys.PayToKeyHash("dave"), VALUE_REST}},
                                          "spends a script-hash output with dave's key", &keystoreDave);
                Note(tx, "spends the pay-to-script-hash output 1 of block 33 (signed by dave)");
                break;
            }
            case 42:
                b.AddTx({CoinbaseOf(ledger, 8)}, {{keys.PayToKeyHash("bob"), VALUE_REST}}, "to bob");
                b.AddTx({CoinbaseOf(ledger, 9)}, {{keys.PayToKeyHash("carol"), VALUE_REST}}, "to carol");
                break;
            // The coinbase of block 10 was split between the miner and alice, so spending both
            // outputs takes two keys and two output forms.
            case 45: {
                CTransaction tx = b.AddTx(
                    {CoinbaseOf(ledger, 10, 0), CoinbaseOf(ledger, 10, 1)},
                    {{keys.PayToKeyHash("bob"), 1234 * COIN}, {keys.PayToKeyHash("alice"), VALUE_REST}},
                    "both outputs of a coinbase");
                Note(tx, "spends both outputs of the coinbase of block 10");
                break;
            }
            // The first transaction joins outputs of alice and bob from block 37, and the second
            // spends its result within the same block.
            case 50: {
                CTransaction t1 =
                    b.AddTx({Out("t37a", 0), Out("t37a", 1)}, {{keys.PayToKeyHash("carol"), VALUE_REST}},
                            "alice and bob pay carol");
                b.AddTx({COutPoint(t1.GetHash(), 0)}, {{keys.PayToKeyHash("dave"), VALUE_REST}},
                        "carol passes it on");
                b.AddTx({CoinbaseOf(ledger, 11)}, {{keys.PayToKeyHash("alice"), VALUE_REST}}, "to alice");
                break;
            }
            case 55:
                b.AddTx({CoinbaseOf(ledger, 12)},
                        {{keys.PayToKeyHash("bob"), 10 * COIN}, {keys.PayToKeyHash("miner"), VALUE_REST}},
                        "a small payment");
                break;
            // Both coinbases spent here lie below the point where the fork leaves main, so these
            // inputs exist on either branch.
            case MAIN_TIP_HEIGHT - 1: {
                CTransaction tBack =
                    b.AddTx({CoinbaseOf(ledger, 20)}, {{keys.PayToKeyHash("bob"), VALUE_REST}},
                            "returns to the pool when this block is disconnected");
                CTransaction tBoth =
                    b.AddTx({CoinbaseOf(ledger, 22)}, {{keys.PayToKeyHash("dave"), VALUE_REST}},
                            "in this block and in the fork");
                specials.hashBack = tBack.GetHash();
                specials.hashBoth = tBoth.GetHash();
                Note(tBack,
                     "T_back: spends the coinbase of block 20, which both branches hold; not in the fork");
                Note(tBoth,
                     "T_both: spends the coinbase of block 22; the same transaction is in fork block 63");
                mapNamed["both"] = tBoth;
                break;
            }
            // Placed in the tip block and not beside T_back, because the check wants the two in
            // different disconnected blocks.
            case MAIN_TIP_HEIGHT: {
                CTransaction tConf =
                    b.AddTx({CoinbaseOf(ledger, 21)}, {{keys.PayToKeyHash("alice"), VALUE_REST}},
                            "double-spent by the fork");
                specials.hashConf = tConf.GetHash();
                Note(tConf, "T_conf: spends the coinbase of block 21; fork block 63 spends it otherwise");
                break;
            }
            default:
                break;
        }
        ApplyChecked(ledger, b.Finish(0, nToAlice), keys);
    }
    // Set after the loop; at would throw if block MAIN_TIP_HEIGHT - 1 had not stored it.
    specials.txBoth = mapNamed.at("both");
}

/** Three blocks on main's block MAIN_TIP_HEIGHT - 2. */
std::vector<CBlock> BuildFork(const CLedger& ledgerMain, const CFixtureKeys& keys, CSpecials& specials)
{
    // A second ledger that ends at the split, height 62, made by applying main's blocks again.
    // They passed Examine when main was built, so Apply alone is enough.
    CLedger ledger;
    ledger.Init(ledgerMain.vBlocks[0]);
    for (int h = 1; h <= MAIN_TIP_HEIGHT - 2; h++)
        ledger.Apply(ledgerMain.vBlocks[h]);
    std::vector<CBlock> vFork;
    CTransaction txDoubleSpend;
    // Heights 63, 64 and 65 stand against main's 63 and 64. All blocks have the same target, so
    // three of them outweigh two.
    for (int i = 0; i < 3; i++) {
        // Gaps of 95, 97 and 99 seconds, all above the fixture minimum.
        CBlockBuilder b(ledger, keys, ledger.Tip()->nTime + 95 + 2 * i, "fork");
        if (i == 0) {
            // Takes the coin that T_conf spends on main but pays carol, so it is a different
            // transaction and only one of the two can be in a chain.
            txDoubleSpend = b.AddTx({CoinbaseOf(ledger, 21)}, {{keys.PayToKeyHash("carol"), VALUE_REST}},
                                    "the fork's spend of the coinbase of block 21");
            specials.hashForkDoubleSpend = txDoubleSpend.GetHash();
            Note(txDoubleSpend, "spends the coinbase of block 21, which T_conf spends on main");
            // Added directly, since AddTx would build and sign a new transaction. The builder
            // therefore learns nothing of its fee, which is added by hand on the next line;
            // without it the coinbase would claim too little and fail the fixture rule.
            b.block.vtx.push_back(specials.txBoth);
            b.nFees += FIXTURE_FEE;
        } else if (i == 1) {
            CTransaction tx =
                b.AddTx({COutPoint(txDoubleSpend.GetHash(), 0)}, {{keys.PayToKeyHash("dave"), VALUE_REST}},
                        "spends an output only the fork has");
            Note(tx, "spends the output of the fork's block-63 double spend (exists only on the fork)");
        }
        CBlock block = b.Finish();
        ApplyChecked(ledger, block, keys);
        vFork.push_back(block);
    }
    return vFork;
}

// A block that breaks one rule on purpose, with the file it goes to and the error it has to cause.
struct CFault
{
    std::string strFile;
    std::string strWhat;
    // Compared with the beginning of the error text, so details may follow it.
    std::string strExpected;  // the one error Examine must report
    CBlock block;
};

// All five blocks are alternatives for the same place, height 65 on main's tip, and none is
// applied. Each has its own builder, so the spends of one do not affect another.
std::vector<CFault> BuildFaults(const CLedger& ledger, const CFixtureKeys& keys)
{
    std::vector<CFault> vFaults;
    const uint32_t nTime = ledger.Tip()->nTime + 100;
    {
        CBlockBuilder b(ledger, keys, nTime, "fault-coinbase29");
        // 64 - 28 = 36, and the new block has height 65, so the coinbase is spent at depth 29.
        // Every other property of the block is correct.
        CTransaction tx = b.AddTx({CoinbaseOf(ledger, MAIN_TIP_HEIGHT - 28)},
                                  {{keys.PayToKeyHash("alice"), VALUE_REST}}, "spends a coinbase too early");
        Note(tx, "spends the coinbase of block 36 at depth 29 (one short of maturity)");
        vFaults.push_back({"fault-coinbase29.dat", "spends the coinbase of block 36 at depth 29",
                           "coinbase spent at depth 29", b.Finish()});
    }
    {
        CBlockBuilder b(ledger, keys, nTime, "fault-reward");
        b.AddTx({CoinbaseOf(ledger, 29)}, {{keys.PayToKeyHash("bob"), VALUE_REST}}, "pays a fee");
        // Finish adds the 1 to the reward including the fee, so the excess that Examine reports is
        // exactly 1.
        vFaults.push_back({"fault-reward.dat", "coinbase pays the reward plus fees plus one base unit",
                           "coinbase claims 1 more than the reward", b.Finish(1)});
    }
    {
        CBlockBuilder b(ledger, keys, nTime, "fault-doublespend");
        b.AddTx({CoinbaseOf(ledger, 30)}, {{keys.PayToKeyHash("alice"), VALUE_REST}}, "first spend");
        // The last argument takes the input from the chain's coins, because the first call has
        // already removed it from the builder's view.
        CTransaction tx2 = b.AddTx({CoinbaseOf(ledger, 30)}, {{keys.PayToKeyHash("bob"), VALUE_REST}},
                                   "second spend", nullptr, true);
        // Examine counts no fee for a transaction with a missing input. Without this line the
        // coinbase would claim 1000000 units too many, and the block would show two errors.
        b.nFees -= FIXTURE_FEE;  // the second transaction's fee would never be collected
        Note(tx2, "spends the coinbase of block 30 a second time in the same block");
        vFaults.push_back({"fault-doublespend.dat", "two transactions spend the coinbase of block 30",
                           "input missing or already spent: " + CoinbaseOf(ledger, 30).ToString(),
                           b.Finish()});
    }
    {
        CBlockBuilder b(ledger, keys, nTime, "fault-merkle");
        b.AddTx({CoinbaseOf(ledger, 28)}, {{keys.PayToKeyHash("carol"), VALUE_REST}},
                "in a block with a bad root");
        vFaults.push_back({"fault-merkle.dat", "hashMerkleRoot has its lowest bit flipped",
                           "CheckBlock() : hashMerkleRoot mismatch", b.Finish(0, 0, true)});
    }
    {
        // The median lies before the tip's own time. Using exactly that value tests the border,
        // since one second more would be accepted.
        const uint32_t nMedian = static_cast<uint32_t>(ledger.Tip()->GetMedianTimePast());
        CBlockBuilder b(ledger, keys, nMedian, "fault-time");
        vFaults.push_back({"fault-time.dat", "nTime equals the median time past of main's tip",
                           "time not after the median time past", b.Finish()});
    }
    return vFaults;
}

// ---------------------------------------------------------------------------------------------
// Records and files
// ---------------------------------------------------------------------------------------------

typedef std::vector<unsigned char> Bytes;

// A missing file gives an empty result and no error, so callers have to treat empty as a failure.
// The extra parentheses keep the first argument from being read as a function declaration.
Bytes ReadFileBytes(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const fs::path& path, const Bytes& vch)
{
    // Replaces an existing file completely, so no bytes of a longer earlier version remain.
    std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(vch.data()), static_cast<std::streamsize>(vch.size()));
    if (!out) {
        fprintf(stderr, "cannot write %s\n", path.string().c_str());
        std::exit(1);
    }
}

/** The record of the block exactly as CBlock::WriteToDisk appends it to a fresh block file. */
Bytes RecordOf(const CBlock& blockIn)
{
    // Removes the block file, selects file 1 for appending and lets the block write itself, so its
    // record is all that the file holds. This deletes blk0001.dat in the current data directory,
    // which must therefore be the scratch one.
    LOCK(cs_main);
    const fs::path pathFile = DataDirPath(true) / "blk0001.dat";
    fs::remove(pathFile);
    nAppendBlockFile = 1;
    CBlock block = blockIn;
    unsigned int nFile = 0, nBlockPos = 0;
    // Position 8 means the file was empty: 4 bytes of message start and 4 of size come before the
    // block.
    if (!block.WriteToDisk(nFile, nBlockPos) || nFile != 1 || nBlockPos != 8) {
        fprintf(stderr, "CBlock::WriteToDisk failed in the scratch directory\n");
        std::exit(1);
    }
    Bytes vch = ReadFileBytes(pathFile);
    fs::remove(pathFile);
    return vch;
}

Bytes Concat(const std::vector<Bytes>& vRecords)
{
    Bytes vch;
    for (const Bytes& r : vRecords)
        vch.insert(vch.end(), r.begin(), r.end());
    return vch;
}

/** A fixed-seed permutation of 0..n-1 (Fisher-Yates over MT19937 outputs taken modulo). */
std::vector<size_t> FixedShuffle(size_t n)
{
    std::vector<size_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = i;
    // The standard fixes the output sequence of mt19937, but not how std::shuffle uses it. Doing
    // the swaps by hand gives the same order with every library.
    std::mt19937 rng(SHUFFLE_SEED);
    // For 64 records the first step swaps place 63 with one of the places 0 to 63, the next does
    // the same for place 62, and so on down to place 1.
    for (size_t i = n; i > 1; i--)
        std::swap(v[i - 1], v[rng() % i]);
    return v;
}

/** main's records with junk between them; see the manifest for the layout. */
Bytes BuildJunk(const std::vector<Bytes>& vRecords)
{
    std::mt19937 rng(JUNK_SEED);
    // Draws n bytes, and if asked draws again whenever one equals the first byte of the message
    // start. All junk comes from the one generator, so an added, removed or moved call changes
    // every random byte after it.
    auto Random = [&](size_t n, bool fNoMagicByte) {
        Bytes v(n);
        for (unsigned char& c : v) {
            do {
                c = static_cast<unsigned char>(rng());
            } while (fNoMagicByte && c == pchMessageStartTestNet[0]);
        }
        return v;
    };
    const Bytes vMagic(pchMessageStartTestNet, pchMessageStartTestNet + 4);
    Bytes vch;
    auto Append = [&](const Bytes& v) { vch.insert(vch.end(), v.begin(), v.end()); };

    Append(Random(100, false));  // before the first record
    for (size_t i = 0; i < vRecords.size(); i++) {
        if (i == 1) {
            // Each of these bytes looks like a start and then fails on the next byte. A scan that
            // moved on by more than one byte after such a failure could step over the real start
            // that follows.
            Append(Bytes(9, pchMessageStartTestNet[0]));  // bytes equal to the first message-start byte
        } else if (i == 2) {
            // Three correct bytes, then the first byte of the real start where the fourth is
            // expected.
            Append(Bytes(vMagic.begin(), vMagic.begin() + 3));  // a partial message start
        } else if (i == 3) {
            // Size 0 is refused, and the scan has to go on behind it to the record of block 4.
            Append(vMagic);  // a record of size 0
            Append(Bytes(4, 0));
        } else if (i == 4) {
            Append(vMagic);  // a size past the block limit
            // Little-endian 0x0f4241, which is 1000001, one more than the largest size the scan
            // takes.
            Append({0x41, 0x42, 0x0f, 0x00});
            Append(Random(50, false));
        } else if (i == 5) {
            // No first byte at all for 65534 bytes: the scan must move on by whole windows, and the
            // next message start straddles the end of the first window read.
            Append(Random(IMPORT_WINDOW - 2, true));
        } else if (i > 5) {
            // Lengths from 0 to 40; the length itself is drawn from the same generator.
            Append(Random(rng() % 41, false));
        }
        // The last record keeps its full size field but only half of its bytes, so reading the
        // block runs into the end of the file.
        if (i + 1 == vRecords.size())
            Append(Bytes(vRecords[i].begin(), vRecords[i].begin() + vRecords[i].size() / 2));
        else
            Append(vRecords[i]);
    }
    return vch;
}

// ---------------------------------------------------------------------------------------------
// Reading and checking
// ---------------------------------------------------------------------------------------------

class CChecker
{
public:
    // Once false it stays false; RunCheck turns it into the exit code.
    bool fAllGood = true;

    // Prints one line and records the result but never stops the run. The caller decides whether
    // the rest can still be checked.
    void Report(bool fGood, const std::string& strWhat, const std::string& strDetail = "")
    {
        printf("%s  %s%s%s\n", fGood ? "ok  " : "FAIL", strWhat.c_str(), strDetail.empty() ? "" : ": ",
               strDetail.c_str());
        fAllGood = fAllGood && fGood;
    }
};

struct CRecord
{
    // The block itself begins 8 bytes later, and that is the position ReadFromDisk needs.
    size_t nOffset;  // of the message start
    Bytes vchRaw;    // the whole record
    CBlock block;
};

/** Splits a file of back-to-back records; false when anything is out of place. */
bool ParseRecords(const Bytes& vch, std::vector<CRecord>& vRecords, std::string& strError)
{
    // Each record must start exactly where the one before it ended. Unlike the import scan, this
    // never searches for the next start, so a single stray byte is an error.
    size_t nPos = 0;
    while (nPos < vch.size()) {
        // The length is tested first, so the comparison and the size field below stay within the
        // data.
        if (vch.size() - nPos < 8 || std::memcmp(&vch[nPos], pchMessageStartTestNet, 4) != 0) {
            strError = FormatString("no record at offset %u", static_cast<unsigned int>(nPos));
            return false;
        }
        // The last byte is widened before the shift, because shifting an int by 24 could run into
        // its sign bit.
        uint32_t nSize = vch[nPos + 4] | (vch[nPos + 5] << 8) | (vch[nPos + 6] << 16) |
                         (static_cast<uint32_t>(vch[nPos + 7]) << 24);
        // Compared with what remains after the 8 bytes just tested for, so the subtraction cannot
        // go below zero.
        if (nSize > vch.size() - nPos - 8) {
            strError = FormatString("record at offset %u runs past the end", static_cast<unsigned int>(nPos));
            return false;
        }
        CRecord record;
        record.nOffset = nPos;
        record.vchRaw.assign(vch.begin() + nPos, vch.begin() + nPos + 8 + nSize);
        try {
            // The stream ends where the record ends. A block that needs more bytes than its size
            // field states throws instead of reading into the next record, and one that needs
            // fewer is caught by the test for left-over bytes.
            CDataStream ss(&vch[nPos + 8], &vch[nPos + 8] + nSize, SERTYPE_DISK, CLIENT_VERSION_NUMBER);
            ss >> record.block;
            if (!ss.empty()) {
                strError = FormatString("record at offset %u has bytes after its block",
                                        static_cast<unsigned int>(nPos));
                return false;
            }
        } catch (const std::exception& e) {
            strError = FormatString("record at offset %u does not read: %s", static_cast<unsigned int>(nPos),
                                    e.what());
            return false;
        }
        // Records read before an error stay in the list, so the result is usable only when the
        // function returns true.
        vRecords.push_back(record);
        nPos += 8 + nSize;
    }
    return true;
}

/** Each block read back with CBlock::ReadFromDisk from a copy of the file in the scratch
 *  directory, and each record equal to what CBlock::WriteToDisk writes for its block. */
bool ReadBackThroughBlockFiles(const Bytes& vch, const std::vector<CRecord>& vRecords)
{
    // RecordOf takes cs_main again while it is held here, so the lock has to be recursive.
    LOCK(cs_main);
    const fs::path pathFile = DataDirPath(true) / "blk0001.dat";
    WriteFileBytes(pathFile, vch);
    bool fGood = true;
    for (const CRecord& record : vRecords) {
        CBlock block;
        // Comparing hashes shows that the position led to the right block, not merely to one that
        // can be read.
        if (!block.ReadFromDisk(1, static_cast<unsigned int>(record.nOffset + 8)) ||
            block.GetHash() != record.block.GetHash())
            fGood = false;
    }
    // RecordOf uses the same file name, so the copy has to be finished with before the second
    // loop.
    fs::remove(pathFile);
    for (const CRecord& record : vRecords)
        if (RecordOf(record.block) != record.vchRaw) fGood = false;
    return fGood;
}

/** What importing the file would do, step by step as the import scans: which blocks a
 *  ProcessBlock that accepts every sound block with a known predecessor would take, and how. */
struct CImportScan
{
    // The hashes of the taken blocks in the order of taking, which RunCheck compares with main's
    // order.
    std::vector<uint256> vAccepted;
    // Tells a scan that stopped on an exception, as the cut last record must cause, from one that
    // came to the end of the data.
    bool fEndedByReadError = false;
    int nMismatchedStarts = 0;  // a first byte found, the other three different
    int nWholeWindowSkips = 0;  // windows with no first byte at all
    int nRefusedSizes = 0;      // sizes outside 1..1000000
};

// The set is taken by value and grows with each accepted block. A block counts as acceptable when
// it is new, its predecessor is in the set and CheckBlock passes; coins are not looked at.
CImportScan ScanLikeImport(const Bytes& vch, std::set<uint256> setKnown)
{
    CImportScan scan;
    // A position that stands for "no more data" and ends the outer loop.
    const uint64_t POS_END = 0xFFFFFFFF;
    uint64_t nPos = 0;
    while (nPos != POS_END) {
        bool fFound = false;
        while (true) {
            size_t nRead = nPos < vch.size() ? std::min<size_t>(IMPORT_WINDOW, vch.size() - nPos) : 0;
            // With 8 bytes or fewer there is no room for a start, a size and any part of a block.
            // A position beyond the end also comes here, with 0 bytes.
            if (nRead <= 8) {
                nPos = POS_END;
                break;
            }
            const unsigned char* pbegin = &vch[nPos];
            // The last three bytes of the window are not searched, so a byte that is found always
            // has three more behind it to compare.
            const unsigned char* p =
                static_cast<const unsigned char*>(std::memchr(pbegin, pchMessageStartTestNet[0], nRead - 3));
            if (p) {
                if (std::memcmp(p, pchMessageStartTestNet, 4) == 0) {
                    // Leaves the position on the size field, directly behind the start.
                    nPos += (p - pbegin) + 4;
                    fFound = true;
                    break;
                }
                scan.nMismatchedStarts++;
                // Moves just one byte past the false start, since the real one may begin at the
                // very next byte.
                nPos += (p - pbegin) + 1;
            } else {
                scan.nWholeWindowSkips++;
                // The three unsearched bytes are looked at again in the next window. After the
                // 65534 junk bytes the start is at offset 65534, beyond the searched offsets 0 to
                // 65532; the next window begins at 65533 and finds it at offset 1. A short last
                // window may take the position past the end, which ends the scan.
                nPos += IMPORT_WINDOW - 3;
            }
        }
        if (!fFound) break;
        try {
            // Thrown by hand so that a cut size field ends the scan the same way as a cut block.
            if (vch.size() - nPos < 4) throw std::runtime_error("end of data");
            uint32_t nSize = vch[nPos] | (vch[nPos + 1] << 8) | (vch[nPos + 2] << 16) |
                             (static_cast<uint32_t>(vch[nPos + 3]) << 24);
            if (nSize >= 1 && nSize <= 1000000) {
                // The stream reaches to the end of the file and is not limited to nSize, so only a
                // file that really ends too early makes the read fail.
                CDataStream ss(vch.data() + nPos + 4, vch.data() + vch.size(), SERTYPE_DISK,
                               CLIENT_VERSION_NUMBER);
                CBlock block;
                ss >> block;
                const uint256 hash = block.GetHash();
                if (!setKnown.count(hash) && setKnown.count(block.hashPrevBlock) &&
                    CheckBlockReason(block).empty()) {
                    setKnown.insert(hash);
                    scan.vAccepted.push_back(hash);
                    // Only an accepted block is stepped over as a whole. After a refused block or
                    // size the position stays behind the message start, and the search continues
                    // inside the bytes that follow.
                    nPos += 4 + nSize;
                }
            } else {
                scan.nRefusedSizes++;
            }
        } catch (const std::exception&) {
            // A read error ends the whole scan, not just this record, so nothing after it would be
            // taken.
            scan.fEndedByReadError = true;
            break;
        }
    }
    return scan;
}

std::string BlockLabel(int nHeight, const CBlock& block)
{
    return FormatString("block %d %s", nHeight, ShortHex(block.GetHash()).c_str());
}

/** Connects every block of vRecords on the ledger with the fixture rules; false at the first
 *  unsound one. */
bool ConnectAll(CChecker& checker, CLedger& ledger, const std::vector<CRecord>& vRecords,
                const CFixtureKeys& keys, const std::string& strFile)
{
    // Stops at the first bad block, because all later ones would then fail for want of a
    // predecessor. The ledger is left at the last good block.
    bool fGood = true;
    for (const CRecord& record : vRecords) {
        std::vector<std::string> vErrors = ledger.Examine(record.block, keys, true);
        std::string strErrors;
        for (const std::string& str : vErrors)
            strErrors += (strErrors.empty() ? "" : "; ") + str;
        if (!vErrors.empty()) {
            checker.Report(false, strFile + " " + BlockLabel(ledger.Height() + 1, record.block), strErrors);
            fGood = false;
            break;
        }
        ledger.Apply(record.block);
    }
    return fGood;
}

bool LoadRecords(CChecker& checker, const fs::path& dir, const std::string& strFile,
                 std::vector<CRecord>& vRecords, Bytes& vch)
{
    // A missing or empty file is reported as not readable, with no detail text.
    vch = ReadFileBytes(dir / strFile);
    std::string strError;
    bool fParsed = !vch.empty() && ParseRecords(vch, vRecords, strError);
    checker.Report(fParsed, strFile + " reads as back-to-back records",
                   fParsed ? FormatString("%u records, %u bytes", static_cast<unsigned int>(vRecords.size()),
                                          static_cast<unsigned int>(vch.size()))
                           : strError);
    if (!fParsed) return false;
    // A mismatch here marks the whole run as failed, but the function still returns true: the
    // records were parsed and the caller's further checks can use them.
    checker.Report(ReadBackThroughBlockFiles(vch, vRecords),
                   strFile + " reads back with CBlock::ReadFromDisk and matches CBlock::WriteToDisk");
    return true;
}

// Uses only what is in the directory, the built-in genesis values and the fixed shuffle. Without a
// good main.dat nothing else can be judged, so that ends the check; a problem in another file is
// reported and the rest still runs.
int RunCheck(const fs::path& dir)
{
    CChecker checker;
    CFixtureKeys keys;
    const Bytes vchKeys = ReadFileBytes(dir / "keys.txt");
    // These keys are needed below as well: the fixture rules ask whether each output belongs to
    // one of them.
    checker.Report(keys.FromText(std::string(vchKeys.begin(), vchKeys.end())),
                   "keys.txt lists keys and the redeem script with matching addresses");

    // main.dat
    std::vector<CRecord> vMain;
    Bytes vchMain;
    if (!LoadRecords(checker, dir, "main.dat", vMain, vchMain)) return 1;
    CLedger ledger;
    const CBlock genesis = BuildGenesisBlock(true);
    checker.Report(genesis.GetHash() == hashGenesisBlock,
                   "the test network's genesis block has the built-in hash");
    ledger.Init(genesis);
    bool fMainGood = ConnectAll(checker, ledger, vMain, keys, "main.dat");
    // The checks from here on take their heights from the file and not from MAIN_TIP_HEIGHT.
    const int nTip = ledger.Height();
    checker.Report(
        fMainGood && nTip >= 62,
        "main.dat: every block connects (CheckBlock, nBits = GetNextWorkRequired, time past the median, "
        "maturity, signatures with strict script hash, values, reward, duplicate hashes; fixture rules)",
        FormatString("heights 1..%d", nTip));
    if (!fMainGood) return 1;

    // The features main must show.
    {
        int nTxWithComment = 0, nDepth30 = 0, nSameBlock = 0, nP2shOut = 0, nP2shSpend = 0, nBusyBlocks = 0;
        // The coinbase outputs seen so far with their heights. One pass in height order is enough,
        // because an output always comes before its spend.
        std::map<COutPoint, int> mapCoinbaseHeights;
        std::set<COutPoint> setP2sh;
        for (int h = 1; h <= nTip; h++) {
            const CBlock& block = ledger.vBlocks[h];
            if (block.vtx.size() >= 3) nBusyBlocks++;
            std::set<uint256> setInBlock;
            for (const CTransaction& tx : block.vtx) {
                const uint256 hash = tx.GetHash();
                if (!tx.IsCoinbaseTx()) {
                    if (tx.nVersion == 2 && !tx.strTxComment.empty()) nTxWithComment++;
                    for (const CTxIn& txin : tx.vin) {
                        auto it = mapCoinbaseHeights.find(txin.prevout);
                        // Exactly 30 is the border of the maturity rule; the spend of block 1's
                        // coinbase in block 31 counts here.
                        if (it != mapCoinbaseHeights.end() && h - it->second == 30) nDepth30++;
                        if (setInBlock.count(txin.prevout.hash)) nSameBlock++;
                        if (setP2sh.count(txin.prevout)) nP2shSpend++;
                    }
                }
                for (uint32_t n = 0; n < tx.vout.size(); n++) {
                    if (tx.IsCoinbaseTx()) mapCoinbaseHeights[COutPoint(hash, n)] = h;
                    if (tx.vout[n].scriptPubKey.IsScriptHashOutput()) {
                        setP2sh.insert(COutPoint(hash, n));
                        nP2shOut++;
                    }
                }
                // Inserted after the inputs were looked at, so the set holds only earlier
                // transactions of this block. It is made new for every block, so older spends do
                // not count.
                setInBlock.insert(hash);
            }
        }
        checker.Report(nTxWithComment >= 5, "main.dat: version-2 transactions with comments",
                       FormatString("%d", nTxWithComment));
        checker.Report(nDepth30 >= 1, "main.dat: a coinbase spent at depth exactly 30",
                       FormatString("%d", nDepth30));
        checker.Report(nSameBlock >= 1, "main.dat: spends of outputs of the same block",
                       FormatString("%d", nSameBlock));
        checker.Report(nP2shOut >= 1 && nP2shSpend >= 1,
                       "main.dat: pay-to-script-hash outputs and their spends",
                       FormatString("%d outputs, %d spends", nP2shOut, nP2shSpend));
        checker.Report(nBusyBlocks >= 3, "main.dat: blocks with three or more transactions",
                       FormatString("%d", nBusyBlocks));
    }

    // fork.dat
    std::vector<CRecord> vFork;
    Bytes vchFork;
    if (LoadRecords(checker, dir, "fork.dat", vFork, vchFork)) {
        CLedger ledgerFork;
        ledgerFork.Init(genesis);
        // These blocks connected to the other ledger a moment ago, so they are applied without a
        // second look.
        for (int h = 1; h <= nTip - 2; h++)
            ledgerFork.Apply(ledger.vBlocks[h]);
        // The order matters: the count is tested before the first element is used, and the blocks
        // are connected only when they start at the right place.
        bool fGood = vFork.size() == 3 &&
                     vFork[0].block.hashPrevBlock == ledger.vBlocks[nTip - 2].GetHash() &&
                     ConnectAll(checker, ledgerFork, vFork, keys, "fork.dat");
        checker.Report(fGood, "fork.dat: three blocks on main's block N-2 that connect",
                       FormatString("heights %d..%d", nTip - 1, nTip + 1));
        if (fGood) {
            checker.Report(ledgerFork.Tip()->bnTotalWork > ledger.Tip()->bnTotalWork,
                           "fork.dat: the fork has more work than main (disconnect 2, connect 3)");
            std::set<uint256> setForkTx;
            // Maps each output that the fork's blocks spend to the spending transaction.
            std::map<COutPoint, uint256> mapForkSpends;
            for (const CRecord& r : vFork)
                for (const CTransaction& tx : r.block.vtx) {
                    setForkTx.insert(tx.GetHash());
                    for (const CTxIn& txin : tx.vin)
                        mapForkSpends[txin.prevout] = tx.GetHash();
                }
            // T_back and T_conf are found again from the two chains and not taken from names or
            // notes, so the check does not depend on the manifest.
            std::set<int> setBackHeights, setConfHeights;
            std::string strBack, strConf;
            for (int h = nTip - 1; h <= nTip; h++) {
                for (const CTransaction& tx : ledger.vBlocks[h].vtx) {
                    // Coinbases cannot return to the pool, and a transaction that the fork also
                    // holds, such as T_both, is neither kind.
                    if (tx.IsCoinbaseTx() || setForkTx.count(tx.GetHash())) continue;
                    bool fAllOnFork = true, fConflict = false;
                    for (const CTxIn& txin : tx.vin) {
                        // The ledger stands at the fork's tip, so an input found here is still
                        // unspent after the reorganisation. The height test also demands that it
                        // was made before the split, so that both branches have it.
                        auto it = ledgerFork.mapCoins.find(txin.prevout);
                        if (it == ledgerFork.mapCoins.end() || it->second.nHeight > nTip - 2)
                            fAllOnFork = false;
                        // T_conf's input is missing from the fork's coins and stands in this map
                        // under the other transaction, so it counts as a conflict and not as
                        // T_back.
                        auto itSpend = mapForkSpends.find(txin.prevout);
                        if (itSpend != mapForkSpends.end() && itSpend->second != tx.GetHash())
                            fConflict = true;
                    }
                    if (fAllOnFork && !fConflict) {
                        setBackHeights.insert(h);
                        strBack += FormatString("%s at %d ", ShortHex(tx.GetHash()).c_str(), h);
                    }
                    if (fConflict) {
                        setConfHeights.insert(h);
                        strConf += FormatString("%s at %d ", ShortHex(tx.GetHash()).c_str(), h);
                    }
                }
            }
            // True when some pair lies in two different blocks, which makes the disconnecting of
            // each block show its own effect.
            bool fSplit = false;
            for (int hb : setBackHeights)
                for (int hc : setConfHeights)
                    if (hb != hc) fSplit = true;
            checker.Report(!setBackHeights.empty(),
                           "fork.dat: T_back (disconnected, not in the fork, still valid there)", strBack);
            checker.Report(!setConfHeights.empty(),
                           "fork.dat: T_conf (disconnected, its input spent otherwise by the fork)", strConf);
            checker.Report(fSplit, "fork.dat: T_back and T_conf are in different disconnected blocks");
        }
    }

    // The faults.
    const struct
    {
        const char* pszFile;
        const char* pszExpected;
    } vFaults[] = {
        {"fault-coinbase29.dat", "coinbase spent at depth 29"},
        {"fault-reward.dat", "coinbase claims 1 more than the reward"},
        {"fault-doublespend.dat", "input missing or already spent"},
        {"fault-merkle.dat", "CheckBlock() : hashMerkleRoot mismatch"},
        {"fault-time.dat", "time not after the median time past"},
    };
    for (const auto& fault : vFaults) {
        std::vector<CRecord> vRecords;
        Bytes vch;
        // LoadRecords has already reported the failure; the other fault files are still checked.
        if (!LoadRecords(checker, dir, fault.pszFile, vRecords, vch)) continue;
        if (vRecords.size() != 1) {
            checker.Report(false, std::string(fault.pszFile) + " holds one block");
            continue;
        }
        const CBlock& block = vRecords[0].block;
        // The fixture rules are off, as some faults would break them too. The block is not
        // applied, so each file is judged against the same tip.
        std::vector<std::string> vErrors = ledger.Examine(block, keys, false);
        std::string strErrors;
        for (const std::string& str : vErrors)
            strErrors += (strErrors.empty() ? "" : "; ") + str;
        const bool fOnTip = block.hashPrevBlock == ledger.TipHash();
        const bool fPoW = CheckProofOfWork(block.GetPoWHash(), block.nBits);
        // Compared by prefix because the double-spend error goes on with the outpoint. Testing the
        // predecessor and the proof of work separately shows that the block is refused for its
        // fault and nothing else.
        checker.Report(fOnTip && fPoW && vErrors.size() == 1 && vErrors[0].rfind(fault.pszExpected, 0) == 0,
                       std::string(fault.pszFile) + ": on main's tip, valid proof of work, exactly one fault",
                       strErrors);
        if (std::strcmp(fault.pszFile, "fault-time.dat") == 0) {
            LOCK(cs_main);
            // Shows that the block sits exactly on the border; an earlier time would cause the
            // same error.
            checker.Report(static_cast<int64_t>(block.nTime) == ledger.Tip()->GetMedianTimePast(),
                           "fault-time.dat: nTime equals the median time past of its predecessor");
        }
    }

    // main-shuffled.dat
    {
        std::vector<CRecord> vRecords;
        Bytes vch;
        if (LoadRecords(checker, dir, "main-shuffled.dat", vRecords, vch)) {
            // The same length and seed give the same order as when the file was written.
            std::vector<size_t> vOrder = FixedShuffle(vMain.size());
            bool fGood = vRecords.size() == vMain.size();
            bool fMoved = false;
            for (size_t i = 0; fGood && i < vRecords.size(); i++) {
                // Compares whole records byte for byte. fMoved rules out an order that leaves
                // every record in its place, which would test nothing.
                fGood = vRecords[i].vchRaw == vMain[vOrder[i]].vchRaw;
                fMoved = fMoved || vOrder[i] != i;
            }
            checker.Report(fGood && fMoved, "main-shuffled.dat: main's records in the fixed-seed order");
        }
    }

    // junk.dat
    {
        Bytes vch = ReadFileBytes(dir / "junk.dat");
        // The scan knows only the genesis block at first, so every block has to follow its
        // predecessor in the file to be taken.
        CImportScan scan = ScanLikeImport(vch, {hashGenesisBlock});
        // One less than main has, because the last record is cut.
        bool fGood = scan.vAccepted.size() == vMain.size() - 1;
        for (size_t i = 0; fGood && i < scan.vAccepted.size(); i++)
            fGood = scan.vAccepted[i] == vMain[i].block.GetHash();
        checker.Report(
            fGood && scan.fEndedByReadError,
            "junk.dat: an import takes main's blocks 1..N-1 in order and ends reading the cut last record",
            FormatString("%u blocks, %d mismatched starts, %d whole windows skipped, %d sizes refused",
                         static_cast<unsigned int>(scan.vAccepted.size()), scan.nMismatchedStarts,
                         scan.nWholeWindowSkips, scan.nRefusedSizes));
        // The junk must actually exercise these paths: otherwise the right blocks could be found
        // without any of the difficult cases. Two refused sizes are the 0 and the 1000001.
        checker.Report(
            scan.nMismatchedStarts > 0 && scan.nWholeWindowSkips > 0 && scan.nRefusedSizes >= 2,
            "junk.dat: holds partial starts, a window with no start byte, and sizes 0 and over the limit");
    }

    printf("%s\n", checker.fAllGood ? "all checks passed" : "SOME CHECKS FAILED");
    return checker.fAllGood ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// The manifest
// ---------------------------------------------------------------------------------------------

/** "block <height> tx <index>" of every transaction of the chains, for the manifest. */
std::map<uint256, std::string> mapTxPlaces;

// emplace keeps the first entry for a hash. Main is recorded before the fork, so a transaction in
// both is listed with its place on main.
void RecordPlaces(const std::vector<CBlock>& vBlocks, int nFirstHeight, const std::string& strWhere)
{
    for (size_t i = 0; i < vBlocks.size(); i++)
        for (size_t j = 0; j < vBlocks[i].vtx.size(); j++)
            mapTxPlaces.emplace(
                vBlocks[i].vtx[j].GetHash(),
                FormatString("%sblock %d tx %u", strWhere.c_str(), nFirstHeight + static_cast<int>(i),
                             static_cast<unsigned int>(j)));
}

std::string TxLines(const CBlock& block)
{
    std::string str;
    // Starts at 1 to leave out the coinbase.
    for (size_t i = 1; i < block.vtx.size(); i++) {
        const CTransaction& tx = block.vtx[i];
        std::string strSpends;
        for (const CTxIn& txin : tx.vin) {
            // Needs RecordPlaces to have run for the chains. A funding transaction that is not
            // listed is shown by its short hash.
            auto itPlace = mapTxPlaces.find(txin.prevout.hash);
            strSpends += FormatString(
                "%s%s output %u", strSpends.empty() ? "" : ", ",
                itPlace != mapTxPlaces.end() ? itPlace->second.c_str() : ShortHex(txin.prevout.hash).c_str(),
                txin.prevout.n);
        }
        auto it = mapTxNotes.find(tx.GetHash());
        str += FormatString("    - tx %u `%s` spends %s%s%s\n", static_cast<unsigned int>(i),
                            tx.GetHash().ToString().c_str(), strSpends.c_str(),
                            it != mapTxNotes.end() ? ": " : "",
                            it != mapTxNotes.end() ? it->second.c_str() : "");
    }
    return str;
}

// Gives a table of all the blocks, followed by details for those with more than a coinbase. The
// details are collected apart during the same loop, since they must not interrupt the table.
std::string BlockTable(const std::vector<CBlock>& vBlocks, int nFirstHeight)
{
    std::string str = "| height | hash | nTime | txs |\n|---|---|---|---|\n";
    std::string strDetails;
    for (size_t i = 0; i < vBlocks.size(); i++) {
        const CBlock& block = vBlocks[i];
        const int h = nFirstHeight + static_cast<int>(i);
        str += FormatString("| %d | `%s` | %u | %u |\n", h, block.GetHash().ToString().c_str(), block.nTime,
                            static_cast<unsigned int>(block.vtx.size()));
        if (block.vtx.size() > 1) strDetails += FormatString("- block %d:\n", h) + TxLines(block);
    }
    return str +
           "\nTransactions besides the coinbases (index in the block, hash, the outputs it spends, what it "
           "shows):\n\n" +
           strDetails;
}

std::string Manifest(const CLedger& ledger, const std::vector<CBlock>& vFork,
                     const std::vector<CFault>& vFaults, const CSpecials& specials,
                     const std::map<std::string, size_t>& mapSizes, const std::vector<size_t>& vShuffle)
{
    const int N = ledger.Height();
    // The place map has to be complete before any TxLines call. This list includes the genesis
    // block, so it starts at height 0, while the fork starts at N - 1.
    RecordPlaces(ledger.vBlocks, 0, "");
    RecordPlaces(vFork, N - 1, "fork ");
    std::string str;
    str += "# Fixture chains of the test network\n\n";
    str +=
        "Mined once by `tools/mkfixture.cpp` (`quillaret_mkfixture`); `quillaret_mkfixture --check "
        "tests/data/chain` re-reads and checks every file. All blocks build on the test network's genesis "
        "block `" +
        hashGenesisBlock.ToString() +
        "`, carry the easiest target 0x1e0fffff (each block comes at least 91 s after its predecessor; block "
        "1 "
        "at 1700000000), pay their coinbases exactly the reward plus fees, and every transaction is version "
        "2 "
        "with a comment and pays a fee of 0.01 coin. Coinbase scripts are the height and a tag "
        "(\"quillaret fixture main\", \"... fork\", \"... fault-<name>\"). Keys and the redeem script: "
        "`keys.txt`.\n\n";
    str +=
        "A record is the test network's message start `fd c0 b7 f1`, the block's size (4 bytes, "
        "little-endian) "
        "and the block as `CBlock::WriteToDisk` writes it.\n\n";
    str += "## Files\n\n| file | bytes | holds |\n|---|---|---|\n";
    // at throws for a file whose size was not recorded, so the manifest can only be made after all
    // the files it lists.
    auto Row = [&](const char* pszFile, const std::string& strWhat) {
        str += FormatString("| %s | %u | %s |\n", pszFile, static_cast<unsigned int>(mapSizes.at(pszFile)),
                            strWhat.c_str());
    };
    Row("main.dat", FormatString("blocks 1..%d of the main chain, in order", N));
    Row("fork.dat",
        FormatString("3 blocks (heights %d..%d) on main's block %d: imported after main they force a "
                     "reorganisation that disconnects 2 blocks and connects 3",
                     N - 1, N + 1, N - 2));
    for (const CFault& fault : vFaults)
        Row(fault.strFile.c_str(),
            FormatString("one block at height %d on main's tip, valid proof of work; its one "
                         "fault: %s",
                         N + 1, fault.strWhat.c_str()));
    std::string strOrder;
    // Record 0 is block 1, hence the + 1.
    for (size_t i : vShuffle)
        strOrder += FormatString("%s%u", strOrder.empty() ? "" : " ", static_cast<unsigned int>(i + 1));
    Row("main-shuffled.dat", "main's records in a fixed-seed order (heights: " + strOrder + ")");
    Row("junk.dat",
        FormatString(
            "main's records with junk: 100 random bytes first; 9 bytes fd before block 2; a partial "
            "message start fd c0 b7 before block 3; a record of size 0 before block 4; a message start "
            "with size 1000001 and 50 random bytes before block 5; 65534 bytes without any fd before "
            "block 6 (the scan skips a whole window and the next message start straddles the end of "
            "the first window read); 0..40 random bytes before each later block; block %d's record cut "
            "in the middle of the block. An import takes blocks 1..%d and ends with a read error.",
            N, N - 1));
    Row("keys.txt",
        "every private key that owns an output (hex secret, test-network address, base-58 secret) "
        "and the pay-to-script-hash redeem script");

    str +=
        FormatString("\n## Tips\n\n- main tip (height %d): `%s`\n- fork tip (height %d): `%s`\n", N,
                     ledger.TipHash().ToString().c_str(), N + 1, vFork.back().GetHash().ToString().c_str());
    str += "\n## Reorganisation\n\n";
    str += FormatString(
        "- T_back `%s` (main block %d): not in the fork and valid on it; returns to the memory pool.\n",
        specials.hashBack.ToString().c_str(), N - 1);
    str += FormatString(
        "- T_conf `%s` (main block %d): the fork's `%s` (fork block %d) spends its input; it must "
        "not stay in the pool.\n",
        specials.hashConf.ToString().c_str(), N, specials.hashForkDoubleSpend.ToString().c_str(), N - 1);
    str += FormatString(
        "- T_both `%s` is in main block %d and in fork block %d: it is disconnected and connected "
        "again, so the pool holds T_back alone afterwards.\n",
        specials.hashBoth.ToString().c_str(), N - 1, N - 1);
    // The genesis block is not in main.dat, so the table leaves it out and starts with height 1.
    str += "\n## main.dat\n\n" +
           BlockTable(std::vector<CBlock>(ledger.vBlocks.begin() + 1, ledger.vBlocks.end()), 1);
    str += "\n## fork.dat\n\n" + BlockTable(vFork, N - 1);
    str += "\n## Fault blocks\n\n| file | hash | nTime |\n|---|---|---|\n";
    for (const CFault& fault : vFaults)
        str += FormatString("| %s | `%s` | %u |\n", fault.strFile.c_str(),
                            fault.block.GetHash().ToString().c_str(), fault.block.nTime);
    str += "\n";
    // The block with the faulty time holds only its coinbase and has nothing to list.
    for (const CFault& fault : vFaults)
        if (fault.block.vtx.size() > 1)
            str += FormatString("- %s:\n", fault.strFile.c_str()) + TxLines(fault.block);
    return str;
}

int RunMine(const fs::path& dir)
{
    auto start = std::chrono::steady_clock::now();
    fprintf(stderr, "timing the scrypt variants\n");
    // Must come before the first block is mined, as it selects the scrypt code that the threads
    // then use.
    std::string strVariant = ChooseFastestScrypt();
    fprintf(stderr, "mining with %u threads, scrypt variant %s\n",
            std::max(1u, std::thread::hardware_concurrency()), strVariant.c_str());

    CFixtureKeys keys;
    keys.Derive();
    CLedger ledger;
    const CBlock genesis = BuildGenesisBlock(true);
    // Everything is built on this block, so a wrong built-in value has to show before hours of
    // mining could be lost.
    if (genesis.GetHash() != hashGenesisBlock) {
        fprintf(stderr, "the test network's genesis block does not have the built-in hash\n");
        return 1;
    }
    ledger.Init(genesis);
    CSpecials specials;
    // The order is needed: the fork starts from main's blocks and takes the shared transaction
    // that BuildMain leaves in specials, and the faults are built on main's finished tip.
    BuildMain(ledger, keys, specials);
    std::vector<CBlock> vFork = BuildFork(ledger, keys, specials);
    std::vector<CFault> vFaults = BuildFaults(ledger, keys);
    // Each fault is tried before any file is written, so a plan that shows no error, or more than
    // one, leaves the directory as it was.
    for (const CFault& fault : vFaults) {
        std::vector<std::string> vErrors = ledger.Examine(fault.block, keys, false);
        if (vErrors.size() != 1 || vErrors[0].rfind(fault.strExpected, 0) != 0) {
            fprintf(stderr, "%s does not show exactly its fault:\n", fault.strFile.c_str());
            for (const std::string& strError : vErrors)
                fprintf(stderr, "  %s\n", strError.c_str());
            return 1;
        }
    }

    fs::create_directories(dir);
    std::map<std::string, size_t> mapSizes;
    // Notes each size for the manifest as the file is written.
    auto Write = [&](const std::string& strFile, const Bytes& vch) {
        WriteFileBytes(dir / strFile, vch);
        mapSizes[strFile] = vch.size();
    };
    std::vector<Bytes> vMainRecords;
    // Starts at 1: an importing node already has the genesis block, and the files do not repeat
    // it.
    for (int h = 1; h <= ledger.Height(); h++)
        vMainRecords.push_back(RecordOf(ledger.vBlocks[h]));
    Write("main.dat", Concat(vMainRecords));
    std::vector<Bytes> vForkRecords;
    for (const CBlock& block : vFork)
        vForkRecords.push_back(RecordOf(block));
    Write("fork.dat", Concat(vForkRecords));
    for (const CFault& fault : vFaults)
        Write(fault.strFile, RecordOf(fault.block));
    // The same permutation is given to the manifest, which lists it as heights.
    std::vector<size_t> vShuffle = FixedShuffle(vMainRecords.size());
    std::vector<Bytes> vShuffled;
    for (size_t i : vShuffle)
        vShuffled.push_back(vMainRecords[i]);
    Write("main-shuffled.dat", Concat(vShuffled));
    Write("junk.dat", BuildJunk(vMainRecords));
    std::string strKeys = keys.ToText();
    Write("keys.txt", Bytes(strKeys.begin(), strKeys.end()));
    // Made last, from the sizes collected above. It is written without the helper, as it does not
    // list itself.
    std::string strManifest = Manifest(ledger, vFork, vFaults, specials, mapSizes, vShuffle);
    WriteFileBytes(dir / "README.md", Bytes(strManifest.begin(), strManifest.end()));

    // The block count is main's height, the three fork blocks and the faults. The small minimum
    // avoids a division by zero when every nonce came from a hint.
    fprintf(stderr,
            "mined %d blocks (%d nonces taken from --nonces): %" PRIu64
            " scrypt hashes in %.1f s of mining (%.0f hashes/s), %.1f s in all\n",
            ledger.Height() + 3 + static_cast<int>(vFaults.size()), nHintsTaken, nTotalHashes.load(),
            nTotalMiningSeconds, nTotalHashes.load() / std::max(nTotalMiningSeconds, 0.001),
            SecondsSince(start));
    fprintf(stderr, "checking what was written\n");
    // Reads everything back from the disk, so the exit code speaks for the files and not for the
    // objects in memory.
    return RunCheck(dir);
}

}  // namespace

// Two signed transactions for relay tests, which need no mining: a parent that spends the
// coinbase of main block 15 (unspent on main, mature on top of its tip) and a child that spends
// the parent's output. Written as "relay-txs.txt", one "<name> <hex>" line each.
int RunRelayTxs(const fs::path& dir)
{
    CFixtureKeys keys;
    // Derived and not read from keys.txt; the fixture rules in ConnectAll then confirm that these
    // keys own main's outputs.
    keys.Derive();
    CChecker checker;
    std::vector<CRecord> vMain;
    Bytes vchMain;
    if (!LoadRecords(checker, dir, "main.dat", vMain, vchMain)) return 1;
    CLedger ledger;
    ledger.Init(BuildGenesisBlock(true));
    if (!ConnectAll(checker, ledger, vMain, keys, "main.dat")) return 1;

    // Used only to build and sign. Finish is never called, so the time has no effect and nothing
    // is mined.
    CBlockBuilder builder(ledger, keys, MainBlockTime(ledger), "relay");
    // On top of the tip the coinbase of block 15 has depth 65 - 15 = 50, well past maturity.
    const CTransaction txParent =
        builder.AddTx({CoinbaseOf(ledger, 15)}, {{keys.PayToKeyHash("alice"), VALUE_REST}},
                      "relay test: parent paying alice");
    // The parent's output is found in the builder's view, where the first call put it, so the same
    // builder has to make both.
    const CTransaction txChild =
        builder.AddTx({COutPoint(txParent.GetHash(), 0)}, {{keys.PayToKeyHash("bob"), VALUE_REST}},
                      "relay test: child paying bob");
    std::string strText =
        "# Signed transactions for relay tests: parent spends main block 15's coinbase, child the parent.\n";
    for (const auto& item : {std::make_pair("parent", txParent), std::make_pair("child", txChild)}) {
        // Serialised in the network form, as the bytes are meant to be sent and not stored.
        CDataStream ss(SERTYPE_NETWORK, CLIENT_VERSION_NUMBER);
        ss << item.second;
        // Each line has three fields: the name, the transaction hash and the serialised bytes in
        // hex.
        strText += FormatString("%s %s %s\n", item.first, item.second.GetHash().ToString().c_str(),
                                BytesToHex(ss.data(), ss.data() + ss.size()).c_str());
    }
    WriteFileBytes(dir / "relay-txs.txt", Bytes(strText.begin(), strText.end()));
    fprintf(stderr, "%s", strText.c_str());
    return 0;
}

int main(int argc, char** argv)
{
    // Takes at most one option, which must come first, and then an optional directory. The three
    // modes exclude each other; --nonces only loads hints and leaves the mode at mining.
    bool fCheck = false;
    fs::path dir = "tests/data/chain";
    int nArg = 1;
    bool fRelayTxs = false;
    if (nArg < argc && std::strcmp(argv[nArg], "--check") == 0) {
        fCheck = true;
        nArg++;
    } else if (nArg < argc && std::strcmp(argv[nArg], "--relay-txs") == 0) {
        fRelayTxs = true;
        nArg++;
    } else if (nArg + 1 < argc && std::strcmp(argv[nArg], "--nonces") == 0) {
        ReadNonceHints(argv[nArg + 1]);
        nArg += 2;
    }
    // A word that starts with a dash is never taken as a directory. It stays unread and leads to
    // the usage text, as does --nonces without its log file.
    if (nArg < argc && argv[nArg][0] != '-') dir = argv[nArg++];
    if (nArg < argc) {
        fprintf(stderr, "usage: %s [--check | --relay-txs | --nonces EARLIER-RUN-LOG] [DIR]\n", argv[0]);
        return 2;
    }

    // A scratch data directory: CBlock::WriteToDisk and ReadFromDisk work in it and the log of
    // the checks goes there. Removed at the end unless a check failed.
    char szScratch[] = "/tmp/quillaret-mkfixture-XXXXXX";
    if (!mkdtemp(szScratch)) {
        fprintf(stderr, "cannot create a scratch directory\n");
        return 1;
    }
    {
        // The data directory must be set before anything asks for it, since the block files and
        // the log both go there.
        LOCK(cs_mapOptions);
        mapOptions["-datadir"] = szScratch;
        mapOptions["-testnet"] = "1";
    }
    // Drops a directory path that may have been worked out before the options were set.
    ClearDataDirCache();
    InitEcContext();
    // The network is chosen by several globals, and all of them must agree before the first block
    // is built: the flag, the genesis hash and the message start that records begin with.
    fTestNetwork = true;
    hashGenesisBlock = uint256(pszGenesisHashTestNet);
    std::memcpy(pchMessageStart, pchMessageStartTestNet, sizeof(pchMessageStart));

    // All three modes return 0 only on success, and that becomes the exit code.
    int nResult = fCheck ? RunCheck(dir) : fRelayTxs ? RunRelayTxs(dir) : RunMine(dir);
    if (nResult == 0) {
        // With an error code the removal does not throw, and a failure to remove leaves the result
        // unchanged.
        boost::system::error_code ec;
        fs::remove_all(szScratch, ec);
    } else {
        fprintf(stderr, "the log of the checks is in %s/testnet/debug.log\n", szScratch);
    }
    return nResult;
}
