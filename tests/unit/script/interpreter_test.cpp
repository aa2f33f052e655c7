// Signature hash, signature checks with the cache, and input verification.
#include "script/interpreter.h"

#include <gtest/gtest.h>

#include "test_util.h"

#include <cstdio>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "crypto/key.h"
#include "script/transaction.h"
#include "util/debuglog.h"
#include "util/serialize.h"

namespace {

typedef std::vector<unsigned char> valtype;

/** The signature hash as first described: copy the whole transaction, change the copy, and
 *  serialize it into a data stream. The streamed implementation must give the same bytes. */
uint256 ReferenceSignatureHash(CScript scriptCode, const CTransaction& txTo, unsigned int nIn, int nHashType)
{
    // A bad index is not an error for the caller: it hashes to the number 1.
    if (nIn >= txTo.vin.size()) return uint256(static_cast<uint64_t>(1));
    CTransaction txTmp(txTo);
    // scriptCode was passed by value, so removing the separators leaves the caller's script alone.
    scriptCode.DeleteMatches(CScript() << OP_CODESEPARATOR);
    // Blanking must come before the script code is put in, or it would wipe that too. Afterwards
    // the signed input is the only one with a script, which also marks which input is being
    // signed.
    for (CTxIn& txin : txTmp.vin)
        txin.scriptSig.clear();
    txTmp.vin[nIn].scriptSig = scriptCode;
    // The low five bits choose the base type, so 0x23 counts as SINGLE and 0xc2 as NONE. A value
    // that is neither, such as 0 or 0x1f, keeps all outputs and sequences, as ALL does.
    if ((nHashType & 0x1f) == HASHTYPE_NONE) {
        // With no outputs signed, the other inputs' sequences are zeroed too, so that their owners
        // may change them.
        txTmp.vout.clear();
        for (unsigned int i = 0; i < txTmp.vin.size(); i++)
            if (i != nIn) txTmp.vin[i].nSequence = 0;
    } else if ((nHashType & 0x1f) == HASHTYPE_SINGLE) {
        // SINGLE pairs an input with the output of the same index. Without one the result is again
        // 1, and this must be settled before the resize below, which would otherwise create an
        // empty output.
        if (nIn >= txTmp.vout.size()) return uint256(static_cast<uint64_t>(1));
        // Later outputs are cut off and earlier ones nulled but kept in place, so the position of
        // the signed output still counts. For nIn 1 and three outputs, a null output followed by
        // output 1 remains.
        txTmp.vout.resize(nIn + 1);
        for (unsigned int i = 0; i < nIn; i++)
            txTmp.vout[i].SetNull();
        for (unsigned int i = 0; i < txTmp.vin.size(); i++)
            if (i != nIn) txTmp.vin[i].nSequence = 0;
    }
    // This step comes last because nIn no longer names the right input once the list has shrunk to
    // one.
    if (nHashType & HASHTYPE_ANYONECANPAY) {
        txTmp.vin[0] = txTmp.vin[nIn];
        txTmp.vin.resize(1);
    }
    // The hash type follows the transaction as a whole int, so types with the same base still give
    // different hashes.
    CDataStream ss(SERTYPE_HASH, 0);
    ss.reserve(10000);
    ss << txTmp << nHashType;
    return DoubleSha256(ss.begin(), ss.end());
}

// The spending input pushes a signature and then the public key. The key is hashed and compared
// before the signature is checked.
CScript PayToKeyHash(const CKey& key)
{
    CScript script;
    script << OP_DUP << OP_HASH160 << key.GetPubKey().GetKeyID() << OP_EQUALVERIFY << OP_CHECKSIG;
    return script;
}

// The output holds only the hash; the input must supply the redeem script itself as its last push.
CScript PayToScriptHash(const CScript& scriptRedeem)
{
    CScript script;
    script << OP_HASH160 << Sha256Ripemd160(scriptRedeem) << OP_EQUAL;
    return script;
}

class Interpreter : public ::testing::Test
{
protected:
    // The keys are made once for the suite and are only read afterwards. Their secrets are fixed
    // bytes, 0x21, 0x22 and 0x23 repeated 32 times, so runs use the same keys; the third is made
    // with the flag false.
    static void SetUpTestSuite()
    {
        for (int i = 0; i < 3; i++)
            vKeys[i].SetSecret(CKeySecret(32, static_cast<unsigned char>(0x21 + i)), i != 2);
    }

    // The cache limit is process-wide and some tests lower it, so it is put back after each one.
    // Entries are not cleared here, so tests compare sizes with a count taken at their start.
    void SetUp() override { nPrevMaxSize = GetSignatureCacheMaxSize(); }
    void TearDown() override { SetSignatureCacheMaxSize(nPrevMaxSize); }

    /** Three inputs with different sequences and scripts, two outputs, a comment. */
    static CTransaction SampleTx(int nVersion)
    {
        CTransaction tx;
        tx.nVersion = nVersion;
        // Every field differs between the inputs, so mixing two of them up would change the hash.
        // There are three inputs but two outputs, which leaves input 2 without a partner for
        // SINGLE.
        for (uint32_t i = 0; i < 3; i++) {
            CTxIn txin(COutPoint(uint256(static_cast<uint64_t>(100 + i)), i),
                       CScript() << OP_NOP << valtype(3, i), 0xfffffff0 + i);
            tx.vin.push_back(txin);
        }
        tx.vout.push_back(CTxOut(5000, PayToKeyHash(vKeys[0])));
        tx.vout.push_back(CTxOut(7000, PayToKeyHash(vKeys[1])));
        tx.nLockTime = 12345;
        tx.strTxComment = "a comment";
        return tx;
    }

    /** A signature with its hash-type byte. */
    static valtype Sign(const CKey& key, const uint256& hash, int nHashType)
    {
        valtype vchSig;
        EXPECT_TRUE(key.SignHash(hash, vchSig));
        // The type byte is added after signing and is not part of the signature proper; the check
        // reads it back from the end.
        vchSig.push_back(static_cast<unsigned char>(nHashType));
        return vchSig;
    }

    // The same type goes into the hash and into the trailing byte, since the check rebuilds the
    // hash from that byte. scriptCode must be the script that will run the signature check: the
    // output script, or the redeem script for pay-to-script-hash.
    static valtype SignInput(const CKey& key, const CScript& scriptCode, const CTransaction& tx,
                             unsigned int nIn, int nHashType)
    {
        return Sign(key, SignatureHash(scriptCode, tx, nIn, nHashType), nHashType);
    }

    static CKey vKeys[3];
    int64_t nPrevMaxSize = 0;
};

CKey Interpreter::vKeys[3];

}  // namespace

// ---------------------------------------------------------------------------------------------
// SignatureHash
// ---------------------------------------------------------------------------------------------

TEST_F(Interpreter, SignatureHashMatchesTheModifiedCopy)
{
    // An empty script, an ordinary one, and one with separators both as opcodes and as the same
    // byte inside a push.
    const CScript vScriptCodes[] = {
        CScript(),
        PayToKeyHash(vKeys[0]),
        CScript() << OP_1 << OP_CODESEPARATOR << valtype{0xab, 0xab} << OP_CODESEPARATOR << OP_CHECKSIG,
    };
    // Besides the named types these include bases with no name (0, 0x1f, 0xff) and extra high bits
    // (0x41, 0x23, 0xc2). With two versions, three scripts and three inputs this makes 216
    // comparisons.
    const int vHashTypes[] = {0, 1, 2, 3, 0x41, 0x81, 0x82, 0x83, 0x1f, 0x23, 0xc2, 0xff};
    for (int nVersion : {1, 2}) {
        CTransaction tx = SampleTx(nVersion);
        tx.vout.push_back(CTxOut(9000, CScript() << OP_2));  // three outputs: SINGLE has one for each
        for (const CScript& scriptCode : vScriptCodes)
            for (int nHashType : vHashTypes)
                for (unsigned int nIn = 0; nIn < tx.vin.size(); nIn++)
                    EXPECT_EQ(SignatureHash(scriptCode, tx, nIn, nHashType),
                              ReferenceSignatureHash(scriptCode, tx, nIn, nHashType))
                        << nVersion << " " << nHashType << " " << nIn << " " << scriptCode.ToString();
    }
}

TEST_F(Interpreter, SignatureHashOfBadIndexIsOne)
{
    const CTransaction tx = SampleTx(2);  // three inputs, two outputs
    const CScript scriptCode = PayToKeyHash(vKeys[0]);
    EXPECT_EQ(SIGNATURE_HASH_ONE, uint256(static_cast<uint64_t>(1)));

    // Capturing starts before the first call, so the log text checked at the end covers all four
    // calls. The valid one must add no line.
    CLogCapture capture;
    EXPECT_EQ(SignatureHash(scriptCode, tx, 3, HASHTYPE_ALL), SIGNATURE_HASH_ONE);
    // Input 2 exists but output 2 does not. ANYONECANPAY does not help, as the output is still
    // looked up by the original index.
    EXPECT_EQ(SignatureHash(scriptCode, tx, 2, HASHTYPE_SINGLE), SIGNATURE_HASH_ONE);
    EXPECT_EQ(SignatureHash(scriptCode, tx, 2, HASHTYPE_SINGLE | HASHTYPE_ANYONECANPAY), SIGNATURE_HASH_ONE);
    EXPECT_NE(SignatureHash(scriptCode, tx, 1, HASHTYPE_SINGLE), SIGNATURE_HASH_ONE);
    EXPECT_EQ(capture.Finish(),
              "ERROR: SignatureHash() : nIn=3 out of range\n"
              "ERROR: SignatureHash() : nOut=2 out of range\n"
              "ERROR: SignatureHash() : nOut=2 out of range\n");
}

TEST_F(Interpreter, SignatureOverOneVerifies)
{
    // Kept for compatibility: a signature over the value 1 is valid for an input whose SINGLE
    // hash has no output, and so spends it.
    CTransaction tx = SampleTx(2);
    const CScript scriptPubKey = PayToKeyHash(vKeys[0]);
    // The signature is made over the constant, so nothing of the transaction enters it.
    const valtype vchSig = Sign(vKeys[0], SIGNATURE_HASH_ONE, HASHTYPE_SINGLE);
    CLogCapture capture;
    EXPECT_TRUE(CheckInputSignature(vchSig, vKeys[0].GetPubKey().Raw(), scriptPubKey, tx, 2, 0));
    tx.vin[2].scriptSig = CScript() << vchSig << vKeys[0].GetPubKey();
    EXPECT_TRUE(VerifyInputScripts(tx.vin[2].scriptSig, scriptPubKey, tx, 2, true, 0));
    // Input 1 has a matching output, so its SINGLE hash is a real one and the same script fails.
    EXPECT_FALSE(VerifyInputScripts(tx.vin[2].scriptSig, scriptPubKey, tx, 1, true, 0));
}

TEST_F(Interpreter, SignatureHashCoversWhatTheTypeSigns)
{
    const CScript scriptCode = PayToKeyHash(vKeys[0]);
    const CTransaction tx = SampleTx(2);
    // Input 1 is signed throughout. Inputs 0 and 2 are thus the others, output 1 is its partner,
    // output 0 comes before it and an added output after it.
    const auto Hash = [&](const CTransaction& t, int nHashType) {
        return SignatureHash(scriptCode, t, 1, nHashType);
    };

    EXPECT_NE(Hash(tx, 0x41), Hash(tx, 0x01));  // the full type is hashed, not only its base
    EXPECT_NE(Hash(tx, 0x81), Hash(tx, 0x01));

    // Both an outpoint and a sequence change here, while the next copy changes a sequence alone.
    // NONE and SINGLE tell the two apart: they let go of other sequences but keep the outpoints.
    CTransaction txOtherInput = tx;  // another input's sequence and outpoint
    txOtherInput.vin[0].nSequence = 1;
    txOtherInput.vin[2].prevout.n = 9;
    CTransaction txOtherSequence = tx;
    txOtherSequence.vin[0].nSequence = 1;
    CTransaction txOtherOutput0 = tx;
    txOtherOutput0.vout[0].nValue = 1;
    CTransaction txOtherOutput1 = tx;
    txOtherOutput1.vout[1].scriptPubKey = CScript() << OP_1;
    CTransaction txExtraOutput = tx;
    txExtraOutput.vout.push_back(CTxOut(1, CScript()));
    CTransaction txOtherScriptSig = tx;  // scripts of inputs are never signed
    txOtherScriptSig.vin[0].scriptSig = CScript() << OP_16;
    // This is the signed input itself: its script is replaced by the script code before hashing,
    // so its content does not matter either.
    txOtherScriptSig.vin[1].scriptSig = CScript() << OP_16;

    // fSame is true where the type leaves the changed field unsigned, so the hash must stay the
    // same.
    const struct
    {
        int nHashType;
        const CTransaction* ptx;
        bool fSame;
    } vCases[] = {
        {HASHTYPE_ALL, &txOtherSequence, false},
        {HASHTYPE_ALL, &txOtherOutput0, false},
        {HASHTYPE_ALL, &txOtherScriptSig, true},
        {HASHTYPE_NONE, &txOtherSequence, true},
        {HASHTYPE_NONE, &txOtherOutput0, true},
        {HASHTYPE_NONE, &txExtraOutput, true},
        {HASHTYPE_NONE, &txOtherInput, false},  // outpoints stay signed
        {HASHTYPE_SINGLE, &txOtherSequence, true},
        {HASHTYPE_SINGLE, &txOtherOutput0, true},  // outputs before the index are nulled
        {HASHTYPE_SINGLE, &txOtherOutput1, false},
        {HASHTYPE_SINGLE, &txExtraOutput, true},
        {HASHTYPE_ALL | HASHTYPE_ANYONECANPAY, &txOtherInput, true},
        {HASHTYPE_ALL | HASHTYPE_ANYONECANPAY, &txOtherOutput0, false},
        {HASHTYPE_ALL | HASHTYPE_ANYONECANPAY, &txExtraOutput, false},
        {HASHTYPE_SINGLE | HASHTYPE_ANYONECANPAY, &txOtherInput, true},
        {HASHTYPE_SINGLE | HASHTYPE_ANYONECANPAY, &txOtherOutput0, true},
        {HASHTYPE_SINGLE | HASHTYPE_ANYONECANPAY, &txOtherOutput1, false},
        {HASHTYPE_SINGLE | HASHTYPE_ANYONECANPAY, &txExtraOutput, true},
    };
    // Each changed copy is compared with the unchanged transaction under the same type. c refers
    // into the array, so the pointer difference is the row number for the message.
    for (const auto& c : vCases)
        EXPECT_EQ(Hash(*c.ptx, c.nHashType) == Hash(tx, c.nHashType), c.fSame)
            << "hash type " << c.nHashType << " case " << (&c - vCases);
}

TEST_F(Interpreter, SignatureHashCodeSeparatorsAndComment)
{
    const CTransaction tx = SampleTx(2);
    // A bare OP_CODESEPARATOR is removed; the same byte inside pushed data stays.
    const CScript scriptWith = CScript() << valtype{0xab} << OP_CODESEPARATOR << OP_1 << OP_CODESEPARATOR;
    const CScript scriptWithout = CScript() << valtype{0xab} << OP_1;
    const CScript scriptNoPush = CScript() << OP_1;
    EXPECT_EQ(SignatureHash(scriptWith, tx, 0, HASHTYPE_ALL),
              SignatureHash(scriptWithout, tx, 0, HASHTYPE_ALL));
    EXPECT_NE(SignatureHash(scriptWithout, tx, 0, HASHTYPE_ALL),
              SignatureHash(scriptNoPush, tx, 0, HASHTYPE_ALL));
    // The one-byte push takes two bytes and the three opcodes one each, which makes 5.
    EXPECT_EQ(scriptWith.size(), 5u);  // the caller's script code is not changed

    // The comment is signed above version 1 only.
    for (int nVersion : {1, 2}) {
        CTransaction txA = SampleTx(nVersion);
        CTransaction txB = txA;
        txB.strTxComment = "another comment";
        // The hashes must agree for version 1 and differ for version 2.
        EXPECT_EQ(SignatureHash(scriptNoPush, txA, 0, HASHTYPE_ALL) ==
                      SignatureHash(scriptNoPush, txB, 0, HASHTYPE_ALL),
                  nVersion == 1);
    }
}

// ---------------------------------------------------------------------------------------------
// CheckInputSignature and the cache
// ---------------------------------------------------------------------------------------------

TEST_F(Interpreter, CheckInputSignatureHashTypes)
{
    const CTransaction tx = SampleTx(2);
    const CScript scriptCode = PayToKeyHash(vKeys[0]);
    const valtype vchPubKey = vKeys[0].GetPubKey().Raw();
    // Signed with NONE so that the type asked for by the caller can match or differ from the
    // signature's own.
    const valtype vchSigNone = SignInput(vKeys[0], scriptCode, tx, 0, HASHTYPE_NONE);

    EXPECT_TRUE(
        CheckInputSignature(vchSigNone, vchPubKey, scriptCode, tx, 0, 0));  // the signature's own type
    // A nonzero type from the caller must equal the signature's last byte; 0 accepts whatever that
    // byte says.
    EXPECT_TRUE(CheckInputSignature(vchSigNone, vchPubKey, scriptCode, tx, 0, HASHTYPE_NONE));
    EXPECT_FALSE(CheckInputSignature(vchSigNone, vchPubKey, scriptCode, tx, 0, HASHTYPE_ALL));
    // A changed last byte names another hash type: the signature no longer fits.
    valtype vchSigRetyped = vchSigNone;
    vchSigRetyped.back() = HASHTYPE_ALL;
    EXPECT_FALSE(CheckInputSignature(vchSigRetyped, vchPubKey, scriptCode, tx, 0, 0));

    // Malformed input gives false and no exception: an empty signature has no type byte to read,
    // the next has nothing but that byte, and the third case has an unusable key.
    EXPECT_FALSE(CheckInputSignature(valtype(), vchPubKey, scriptCode, tx, 0, 0));
    EXPECT_FALSE(CheckInputSignature(valtype{HASHTYPE_ALL}, vchPubKey, scriptCode, tx, 0, 0));
    EXPECT_FALSE(CheckInputSignature(vchSigNone, valtype{0x00}, scriptCode, tx, 0, 0));
    EXPECT_FALSE(CheckInputSignature(vchSigNone, vKeys[1].GetPubKey().Raw(), scriptCode, tx, 0, 0));
    EXPECT_FALSE(CheckInputSignature(vchSigNone, vchPubKey, scriptCode, tx, 1, 0));  // another input
    // The script code is hashed too, so the signature does not fit another script.
    EXPECT_FALSE(CheckInputSignature(vchSigNone, vchPubKey, CScript() << OP_1, tx, 0, 0));
}

TEST_F(Interpreter, SignatureCacheKeepsOnlyVerifiedTriples)
{
    // The limit is set well above what is used here, so no eviction disturbs the counts.
    SetSignatureCacheMaxSize(1000000);
    CTransaction tx = SampleTx(2);
    const CScript scriptCode = PayToKeyHash(vKeys[1]);
    const valtype vchPubKey = vKeys[1].GetPubKey().Raw();
    // The lock time must be set before signing. Being unique, it gives a triple that is not cached
    // yet, so the first check has to add exactly one entry.
    tx.nLockTime = 777001;  // a hash no other test signs
    const valtype vchSig = SignInput(vKeys[1], scriptCode, tx, 0, HASHTYPE_ALL);

    const size_t nBefore = GetSignatureCacheSize();
    EXPECT_TRUE(CheckInputSignature(vchSig, vchPubKey, scriptCode, tx, 0, 0));
    EXPECT_EQ(GetSignatureCacheSize(), nBefore + 1);
    EXPECT_TRUE(CheckInputSignature(vchSig, vchPubKey, scriptCode, tx, 0, 0));  // a hit adds nothing
    EXPECT_EQ(GetSignatureCacheSize(), nBefore + 1);
    // The cached triple is exact: another key, type or input is checked in full, and fails.
    EXPECT_FALSE(CheckInputSignature(vchSig, vKeys[0].GetPubKey().Raw(), scriptCode, tx, 0, 0));
    EXPECT_FALSE(CheckInputSignature(vchSig, vchPubKey, scriptCode, tx, 1, 0));
    // The type asked for differs from the one in the signature, so this fails even though the
    // triple for ALL is cached.
    EXPECT_FALSE(CheckInputSignature(vchSig, vchPubKey, scriptCode, tx, 0, HASHTYPE_NONE));
    // Failed checks are not stored, so the size has not moved.
    EXPECT_EQ(GetSignatureCacheSize(), nBefore + 1);

    // Emptied, the cache takes the triple again on its next check.
    ClearSignatureCache();
    EXPECT_EQ(GetSignatureCacheSize(), 0u);
    EXPECT_TRUE(CheckInputSignature(vchSig, vchPubKey, scriptCode, tx, 0, 0));
    EXPECT_EQ(GetSignatureCacheSize(), 1u);
}

TEST_F(Interpreter, SignatureCacheLimit)
{
    CTransaction tx = SampleTx(2);
    const CScript scriptCode = PayToKeyHash(vKeys[2]);
    const valtype vchPubKey = vKeys[2].GetPubKey().Raw();
    // Changes the shared tx, then signs and checks it in one go. A new lock time gives a new hash,
    // so each call brings a triple that the cache has not seen.
    const auto CheckFresh = [&](uint32_t nLockTime) {
        tx.nLockTime = nLockTime;
        return CheckInputSignature(SignInput(vKeys[2], scriptCode, tx, 0, HASHTYPE_ALL), vchPubKey,
                                   scriptCode, tx, 0, 0);
    };

    // 0 disables caching: every check verifies again and nothing is stored.
    SetSignatureCacheMaxSize(0);
    const size_t nBefore = GetSignatureCacheSize();
    for (uint32_t n = 0; n < 3; n++)
        EXPECT_TRUE(CheckFresh(888000 + n));
    EXPECT_EQ(GetSignatureCacheSize(), nBefore);
    // A negative maximum disables caching just as 0 does.
    SetSignatureCacheMaxSize(-5);
    EXPECT_TRUE(CheckFresh(888100));
    EXPECT_EQ(GetSignatureCacheSize(), nBefore);

    // A maximum of 3: each insertion first evicts random entries down to 3, so the cache
    // holds at most 4.
    SetSignatureCacheMaxSize(3);
    // From an empty cache the sizes run 1, 2, 3, 4, 4, 4: the fifth insertion first evicts down to
    // 3 and then adds one. Entries left by other tests only make it reach 4 sooner, so six rounds
    // are enough either way.
    for (uint32_t n = 0; n < 6; n++) {
        EXPECT_TRUE(CheckFresh(889000 + n));
        EXPECT_LE(GetSignatureCacheSize(), 4u);
    }
    EXPECT_EQ(GetSignatureCacheSize(), 4u);
    // The getter returns the configured maximum, not the number of entries held.
    EXPECT_EQ(GetSignatureCacheMaxSize(), 3);
}

// ---------------------------------------------------------------------------------------------
// VerifyInputScripts and VerifySignature
// ---------------------------------------------------------------------------------------------

TEST_F(Interpreter, VerifyInputScriptsPayToScriptHash)
{
    const CTransaction tx = SampleTx(2);
    // The redeem script is itself a pay-to-key script. Used directly as an output script it has
    // the same script code, so vchGood is valid in both roles, as the first and last rows show.
    const CScript scriptRedeemSig = CScript() << vKeys[0].GetPubKey() << OP_CHECKSIG;
    const valtype vchRedeemSig(scriptRedeemSig.begin(), scriptRedeemSig.end());
    const valtype vchGood =
        SignInput(vKeys[0], scriptRedeemSig, tx, 0, HASHTYPE_ALL);  // over the redeem script
    // Made over the right hash but with another key, so only the signature check can reject it.
    const valtype vchWrong = SignInput(vKeys[1], scriptRedeemSig, tx, 0, HASHTYPE_ALL);
    const CScript scriptOne = CScript() << OP_1;
    // Three ways for a redeem script to fail: it leaves false on the stack, it leaves nothing, or
    // it stops the run.
    const CScript scriptZero = CScript() << OP_ZERO;
    const CScript scriptDrop = CScript() << OP_DROP;
    const CScript scriptReturn = CScript() << OP_RETURN;
    const auto Redeem = [](const CScript& script) { return valtype(script.begin(), script.end()); };

    // The flags give the expected result with the pay-to-script-hash rule on and off. With it off,
    // such an output only compares a hash, so any redeem script with the right hash passes. In the
    // OP_DROP row the rule takes the redeem script off the stack, the script then drops the
    // remaining OP_1, and an empty stack counts as failure.
    const struct
    {
        CScript scriptSig;
        CScript scriptPubKey;
        bool fWithFlag;
        bool fWithoutFlag;
    } vCases[] = {
        {CScript() << vchGood << vchRedeemSig, PayToScriptHash(scriptRedeemSig), true, true},
        // Without the rule the redeem script never runs, so a wrong signature passes.
        {CScript() << vchWrong << vchRedeemSig, PayToScriptHash(scriptRedeemSig), false, true},
        // Both scripts succeed, but the signature script is not push-only.
        {CScript() << Redeem(scriptOne) << OP_DUP, PayToScriptHash(scriptOne), false, true},
        {CScript() << Redeem(scriptOne), PayToScriptHash(scriptOne), true, true},
        {CScript() << Redeem(scriptZero), PayToScriptHash(scriptZero), false, true},
        {CScript() << OP_1 << Redeem(scriptDrop), PayToScriptHash(scriptDrop), false,
         true},  // leaves nothing
        {CScript() << Redeem(scriptReturn), PayToScriptHash(scriptReturn), false, true},
        {CScript() << Redeem(scriptOne), PayToScriptHash(scriptZero), false, false},  // another hash
        // Outputs that are not pay-to-script-hash: the top after the output script decides.
        {CScript() << OP_1, CScript() << OP_DROP, false, false},
        {CScript() << OP_1, CScript() << OP_ZERO, false, false},
        {CScript() << OP_1, CScript() << OP_NOP, true, true},
        {CScript() << OP_1 << OP_DUP, CScript() << OP_EQUAL, true, true},  // scriptSig need not be push-only
        {CScript() << OP_RETURN, CScript() << OP_1, false, false},
        {CScript() << vchGood, scriptRedeemSig, true, true},
    };
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.scriptSig.ToString() + " | " + c.scriptPubKey.ToString());
        // Input 0 is used because the signatures above were made for it.
        EXPECT_EQ(VerifyInputScripts(c.scriptSig, c.scriptPubKey, tx, 0, true, 0), c.fWithFlag);
        EXPECT_EQ(VerifyInputScripts(c.scriptSig, c.scriptPubKey, tx, 0, false, 0), c.fWithoutFlag);
    }
}

TEST_F(Interpreter, VerifySignature)
{
    // txFrom must be complete before its hash is taken for the outpoints below, because later
    // changes would give it another hash.
    CTransaction txFrom;
    txFrom.vin.push_back(CTxIn(COutPoint(uint256(static_cast<uint64_t>(5)), 0)));
    txFrom.vout.push_back(CTxOut(50000, PayToKeyHash(vKeys[0])));
    txFrom.vout.push_back(CTxOut(60000, PayToKeyHash(vKeys[1])));

    CTransaction txTo;
    txTo.vin.push_back(CTxIn(COutPoint(txFrom.GetHash(), 0)));
    txTo.vin.push_back(CTxIn(COutPoint(txFrom.GetHash(), 1)));
    txTo.vout.push_back(CTxOut(100000, PayToKeyHash(vKeys[2])));
    for (unsigned int i = 0; i < 2; i++) {
        // Each input is signed with the output script it spends and the key that script names. The
        // order of the inputs is free: input scripts are not hashed, so filling in one does not
        // spoil the other's signature.
        const valtype vchSig = SignInput(vKeys[i], txFrom.vout[i].scriptPubKey, txTo, i, HASHTYPE_ALL);
        txTo.vin[i].scriptSig = CScript() << vchSig << vKeys[i].GetPubKey();
    }

    for (unsigned int i = 0; i < 2; i++) {
        EXPECT_TRUE(VerifySignature(txFrom, txTo, i, true, 0)) << i;
        EXPECT_TRUE(VerifySignature(txFrom, txTo, i, false, HASHTYPE_ALL)) << i;
        // Both signatures were made with ALL, so asking for another type refuses them.
        EXPECT_FALSE(VerifySignature(txFrom, txTo, i, true, HASHTYPE_NONE)) << i;
    }

    // The output index must lie within the spent transaction's outputs.
    CTransaction txBadIndex = txTo;
    // Two outputs make 0 and 1 the valid indexes, so 2 is the first one outside.
    txBadIndex.vin[1].prevout.n = 2;
    EXPECT_FALSE(VerifySignature(txFrom, txBadIndex, 1, true, 0));

    // The spent transaction must be the one referenced.
    CTransaction txFromChanged = txFrom;
    // The output script and the signature still fit; what fails is that the changed lock time
    // gives the spent transaction another hash than the outpoint names.
    txFromChanged.nLockTime = 1;
    EXPECT_FALSE(VerifySignature(txFromChanged, txTo, 0, true, 0));

    // Input 0's signature does not spend input 1's output.
    CTransaction txSwapped = txTo;
    // Each input now pushes the other's key, whose hash does not match the output, so the script
    // stops at OP_EQUALVERIFY before any signature is checked.
    std::swap(txSwapped.vin[0].scriptSig, txSwapped.vin[1].scriptSig);
    EXPECT_FALSE(VerifySignature(txFrom, txSwapped, 0, true, 0));
    EXPECT_FALSE(VerifySignature(txFrom, txSwapped, 1, true, 0));

    // Changing what the signature covers invalidates it.
    CTransaction txChanged = txTo;
    // ALL covers the outputs, so lowering the amount by one unit is enough.
    txChanged.vout[0].nValue = 99999;
    EXPECT_FALSE(VerifySignature(txFrom, txChanged, 0, true, 0));
}
