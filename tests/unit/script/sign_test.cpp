#include "script/sign.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "crypto/hash.h"
#include "crypto/key.h"
#include "script/interpreter.h"
#include "script/keystore.h"
#include "script/transaction.h"

namespace {

typedef std::vector<unsigned char> valtype;

// Three fixed keys (the middle one uncompressed), so that signatures and their byte order repeat
// from run to run; the output scripts of every standard shape, a
// transaction funding one output of each shape and a store holding everything.
class SignTest : public testing::Test
{
protected:
    enum { PUBKEY, PUBKEYHASH, MULTISIG, SCRIPTHASH, MULTISIG_2OF2, SHAPE_COUNT };

    void SetUp() override
    {
        for (int i = 0; i < 3; i++) {
            vKeys[i].SetSecret(CKeySecret(32, static_cast<unsigned char>(0x11 * (i + 1))), i != 1);
            keystoreAll.AddKey(vKeys[i]);
        }
        scriptMultisig.AssignMultisig(2, {vKeys[0], vKeys[1], vKeys[2]});
        keystoreAll.AddRedeemScript(scriptMultisig);

        vScripts[PUBKEY] = CScript() << vKeys[0].GetPubKey() << OP_CHECKSIG;
        vScripts[PUBKEYHASH].AssignDestination(vKeys[1].GetPubKey().GetKeyID());
        vScripts[MULTISIG] = scriptMultisig;
        vScripts[SCRIPTHASH].AssignDestination(CScriptID(Sha256Ripemd160(scriptMultisig)));
        vScripts[MULTISIG_2OF2].AssignMultisig(2, {vKeys[0], vKeys[1]});

        txFrom.vin.push_back(CTxIn(COutPoint(uint256(static_cast<uint64_t>(7)), 0)));
        for (int i = 0; i < SHAPE_COUNT; i++)
            txFrom.vout.push_back(CTxOut(1000 + i, vScripts[i]));
    }

    // Spends output nOut of txFrom with nInputs inputs (the first spends nOut) and nOutputs
    // outputs.
    CTransaction Spending(int nOut, int nInputs = 1, int nOutputs = 1) const
    {
        CTransaction tx;
        const uint256 hashFrom = txFrom.GetHash();
        tx.vin.push_back(CTxIn(COutPoint(hashFrom, nOut)));
        for (int i = 1; i < nInputs; i++)
            tx.vin.push_back(CTxIn(COutPoint(hashFrom, (nOut + i) % SHAPE_COUNT)));
        for (int i = 0; i < nOutputs; i++)
            tx.vout.push_back(CTxOut(500 + i, vScripts[PUBKEYHASH]));
        tx.strTxComment = "rent";
        return tx;
    }

    bool Verifies(const CTransaction& tx, unsigned int nIn = 0) const
    {
        return VerifySignature(txFrom, tx, nIn, true, 0);
    }

    static ScriptStack ValuesOf(const CScript& script)
    {
        ScriptStack stack;
        ExecuteScript(stack, script, CTransaction(), 0, 0);
        return stack;
    }

    // Gives keystore only key i (and the multisig redeem script).
    void FillWithKey(CBasicKeyStore& keystore, int i) const
    {
        keystore.AddKey(vKeys[i]);
        keystore.AddRedeemScript(scriptMultisig);
    }

    valtype SignatureOf(int nKey, const CScript& scriptCode, const CTransaction& tx, int nHashType) const
    {
        valtype vchSig;
        EXPECT_TRUE(vKeys[nKey].SignHash(SignatureHash(scriptCode, tx, 0, nHashType), vchSig));
        vchSig.push_back(static_cast<unsigned char>(nHashType));
        return vchSig;
    }

    CKey vKeys[3];
    CScript scriptMultisig;
    CScript vScripts[SHAPE_COUNT];
    CBasicKeyStore keystoreAll;
    CTransaction txFrom;
};

}  // namespace

TEST_F(SignTest, SignsAndVerifiesEveryShape)
{
    const struct
    {
        int nOut;
        size_t nValues;  // values the signature script pushes
    } vCases[] = {
        {PUBKEY, 1},
        {PUBKEYHASH, 2},
        {MULTISIG, 3},    // extra value and two signatures
        {SCRIPTHASH, 4},  // the same and the redeem script
    };
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.nOut);
        CTransaction tx = Spending(c.nOut);
        ASSERT_TRUE(SignInputFromTx(keystoreAll, txFrom, tx, 0, HASHTYPE_ALL));
        EXPECT_TRUE(Verifies(tx));
        const ScriptStack vValues = ValuesOf(tx.vin[0].scriptSig);
        ASSERT_EQ(vValues.size(), c.nValues);
        EXPECT_EQ(vValues.front().empty(), c.nOut == MULTISIG || c.nOut == SCRIPTHASH);
    }

    // Pay-to-key-hash: the signature with its hash-type byte, then the public key.
    CTransaction tx = Spending(PUBKEYHASH);
    ASSERT_TRUE(SignInputFromTx(keystoreAll, txFrom, tx, 0, HASHTYPE_ALL));
    const ScriptStack vValues = ValuesOf(tx.vin[0].scriptSig);
    EXPECT_EQ(vValues[0].back(), 0x01);
    EXPECT_EQ(vValues[1], vKeys[1].GetPubKey().Raw());

    // Pay-to-script-hash: the redeem script is the last push.
    tx = Spending(SCRIPTHASH);
    ASSERT_TRUE(SignInputFromTx(keystoreAll, txFrom, tx, 0, HASHTYPE_ALL));
    EXPECT_EQ(ValuesOf(tx.vin[0].scriptSig).back(), valtype(scriptMultisig.begin(), scriptMultisig.end()));
}

TEST_F(SignTest, FailsWithoutWhatTheOutputNeeds)
{
    CBasicKeyStore keystoreEmpty;
    for (int nOut : {PUBKEY, PUBKEYHASH, MULTISIG}) {
        CTransaction tx = Spending(nOut);
        EXPECT_FALSE(SignInputFromTx(keystoreEmpty, txFrom, tx, 0, HASHTYPE_ALL)) << nOut;
        EXPECT_FALSE(Verifies(tx)) << nOut;
    }

    // Keys but no redeem script: nothing is built at all.
    CBasicKeyStore keystoreKeysOnly;
    for (const CKey& key : vKeys)
        keystoreKeysOnly.AddKey(key);
    CTransaction tx = Spending(SCRIPTHASH);
    tx.vin[0].scriptSig = CScript() << OP_1;
    EXPECT_FALSE(SignInputFromTx(keystoreKeysOnly, txFrom, tx, 0, HASHTYPE_ALL));
    EXPECT_TRUE(tx.vin[0].scriptSig.empty());

    // A nonstandard output is never signed.
    CTransaction txOther = Spending(PUBKEY);
    EXPECT_FALSE(SignInputForScript(keystoreAll, CScript() << OP_1, txOther, 0, HASHTYPE_ALL));
}

TEST_F(SignTest, TamperedTransactionFailsVerification)
{
    for (int nOut : {PUBKEY, PUBKEYHASH, MULTISIG, SCRIPTHASH}) {
        SCOPED_TRACE(nOut);
        CTransaction tx = Spending(nOut);
        ASSERT_EQ(tx.nVersion, 2);
        ASSERT_TRUE(SignInputFromTx(keystoreAll, txFrom, tx, 0, HASHTYPE_ALL));
        ASSERT_TRUE(Verifies(tx));

        CTransaction txValue = tx;
        txValue.vout[0].nValue += 1;
        EXPECT_FALSE(Verifies(txValue));

        CTransaction txComment = tx;
        txComment.strTxComment = "rant";
        EXPECT_FALSE(Verifies(txComment));
    }
}

TEST_F(SignTest, PartialMultisigSignaturesMergeInKeyOrder)
{
    CBasicKeyStore keystoreFirst, keystoreThird;
    FillWithKey(keystoreFirst, 0);
    FillWithKey(keystoreThird, 2);

    // Several transactions, so that the byte order of the two signatures differs from their key
    // order in some of them: the merge must follow the keys, not the bytes.
    for (int nOut : {MULTISIG, SCRIPTHASH}) {
        for (int64_t nVariant = 0; nVariant < 6; nVariant++) {
            SCOPED_TRACE(testing::Message() << nOut << "/" << nVariant);
            const CScript& scriptPubKey = vScripts[nOut];
            CTransaction txFirst = Spending(nOut);
            txFirst.vout[0].nValue += nVariant;
            CTransaction txThird = txFirst;
            EXPECT_FALSE(SignInputFromTx(keystoreFirst, txFrom, txFirst, 0, HASHTYPE_ALL));
            EXPECT_FALSE(SignInputFromTx(keystoreThird, txFrom, txThird, 0, HASHTYPE_ALL));
            const CScript scriptSigFirst = txFirst.vin[0].scriptSig;
            const CScript scriptSigThird = txThird.vin[0].scriptSig;

            // Each partial script holds the extra value and its one signature (and the redeem
            // script last for pay-to-script-hash).
            const ScriptStack vFirst = ValuesOf(scriptSigFirst);
            const ScriptStack vThird = ValuesOf(scriptSigThird);
            const size_t nExpected = nOut == SCRIPTHASH ? 3 : 2;
            ASSERT_EQ(vFirst.size(), nExpected);
            ASSERT_EQ(vThird.size(), nExpected);
            EXPECT_TRUE(vThird[0].empty());

            const CScript scriptMerged =
                MergeInputSignatures(scriptPubKey, txFirst, 0, scriptSigThird, scriptSigFirst);
            EXPECT_EQ(MergeInputSignatures(scriptPubKey, txFirst, 0, scriptSigFirst, scriptSigThird),
                      scriptMerged);

            CScript scriptExpected = CScript() << OP_ZERO << vFirst[1] << vThird[1];
            if (nOut == SCRIPTHASH) scriptExpected << scriptMultisig;
            EXPECT_EQ(scriptMerged, scriptExpected);

            CTransaction txMerged = txFirst;
            txMerged.vin[0].scriptSig = scriptMerged;
            EXPECT_TRUE(Verifies(txMerged));
        }
    }
}

TEST_F(SignTest, MergeKeepsTheBetterScript)
{
    CBasicKeyStore keystoreFirst;
    FillWithKey(keystoreFirst, 0);

    // Pay-to-key and pay-to-key-hash: the signed script wins over an empty one in either order.
    for (int nOut : {PUBKEY, PUBKEYHASH}) {
        CTransaction tx = Spending(nOut);
        ASSERT_TRUE(SignInputFromTx(keystoreAll, txFrom, tx, 0, HASHTYPE_ALL));
        const CScript scriptSigned = tx.vin[0].scriptSig;
        EXPECT_EQ(MergeInputSignatures(vScripts[nOut], tx, 0, CScript(), scriptSigned), scriptSigned) << nOut;
        EXPECT_EQ(MergeInputSignatures(vScripts[nOut], tx, 0, scriptSigned, CScript()), scriptSigned) << nOut;
        // A placeholder first value counts as unsigned too.
        EXPECT_EQ(MergeInputSignatures(vScripts[nOut], tx, 0, CScript() << OP_ZERO, scriptSigned),
                  scriptSigned);
    }

    // 2-of-2 where both hold the same single signature: it counts once, the second is missing.
    CTransaction tx2of2 = Spending(MULTISIG_2OF2);
    EXPECT_FALSE(SignInputFromTx(keystoreFirst, txFrom, tx2of2, 0, HASHTYPE_ALL));
    const CScript scriptOne = tx2of2.vin[0].scriptSig;
    const valtype vchSig = ValuesOf(scriptOne)[1];
    EXPECT_EQ(MergeInputSignatures(vScripts[MULTISIG_2OF2], tx2of2, 0, scriptOne, scriptOne),
              CScript() << OP_ZERO << vchSig << OP_ZERO);

    // Multisig: a value that is no valid signature is dropped, a signature of a different
    // transaction too.
    CTransaction txMulti = Spending(MULTISIG);
    const valtype vchGood = SignatureOf(0, scriptMultisig, txMulti, HASHTYPE_ALL);
    CTransaction txOther = txMulti;
    txOther.vout[0].nValue = 1;
    const valtype vchForeign = SignatureOf(1, scriptMultisig, txOther, HASHTYPE_ALL);
    const CScript scriptJunk = CScript() << OP_ZERO << valtype(70, 0x30) << vchForeign;
    EXPECT_EQ(MergeInputSignatures(scriptMultisig, txMulti, 0, scriptJunk, CScript() << OP_ZERO << vchGood),
              CScript() << OP_ZERO << vchGood << OP_ZERO);

    // Pay-to-script-hash: when one side lacks its redeem script, the other is kept whole.
    CTransaction txP2SH = Spending(SCRIPTHASH);
    EXPECT_FALSE(SignInputFromTx(keystoreFirst, txFrom, txP2SH, 0, HASHTYPE_ALL));
    const CScript scriptPartial = txP2SH.vin[0].scriptSig;
    EXPECT_EQ(MergeInputSignatures(vScripts[SCRIPTHASH], txP2SH, 0, CScript(), scriptPartial), scriptPartial);
    EXPECT_EQ(MergeInputSignatures(vScripts[SCRIPTHASH], txP2SH, 0, scriptPartial, CScript() << OP_ZERO),
              scriptPartial);

    // Nonstandard: the script leaving more values wins; equal counts keep the first.
    const CScript scriptNonstandard = CScript() << OP_DROP << OP_1;
    const CScript scriptA = CScript() << valtype{0x0a};
    const CScript scriptAB = CScript() << valtype{0x0a} << valtype{0x0b};
    const CScript scriptC = CScript() << valtype{0x0c};
    EXPECT_EQ(MergeInputSignatures(scriptNonstandard, tx2of2, 0, scriptA, scriptAB), scriptAB);
    EXPECT_EQ(MergeInputSignatures(scriptNonstandard, tx2of2, 0, scriptAB, scriptA), scriptAB);
    EXPECT_EQ(MergeInputSignatures(scriptNonstandard, tx2of2, 0, scriptA, scriptC), scriptA);

    // Malformed signature scripts never make merging fail.
    const CScript scriptBroken = CScript() << OP_PUSHDATA1;
    EXPECT_EQ(MergeInputSignatures(scriptMultisig, txMulti, 0, scriptBroken, scriptBroken),
              CScript() << OP_ZERO << OP_ZERO << OP_ZERO);
}

// SINGLE for an input without its output hashes to the constant 1. A signature over that would
// be valid on every transaction with the same gap, so signing refuses it; verification still
// accepts such a signature, as consensus requires.
TEST_F(SignTest, RefusesToSignTheOutOfRangeSentinel)
{
    for (int nHashType : {0x03, 0x83}) {
        for (int nOut : {PUBKEY, PUBKEYHASH, MULTISIG, SCRIPTHASH}) {
            SCOPED_TRACE(nOut);
            CTransaction tx = Spending(nOut, 2, 1);
            std::swap(tx.vin[0], tx.vin[1]);  // the input under test is input 1
            ASSERT_EQ(SignatureHash(vScripts[nOut], tx, 1, nHashType), SIGNATURE_HASH_ONE);
            EXPECT_FALSE(SignInputFromTx(keystoreAll, txFrom, tx, 1, nHashType));
            EXPECT_FALSE(Verifies(tx, 1));
            // No signature made it into the partial script: at most the redeem script is there.
            size_t nFilled = 0;
            for (const valtype& vch : ValuesOf(tx.vin[1].scriptSig))
                nFilled += !vch.empty();
            EXPECT_EQ(nFilled, nOut == SCRIPTHASH ? 1u : 0u);
        }
    }

    CScript scriptSig;
    EXPECT_FALSE(SignWithKey(vKeys[0].GetPubKey().GetKeyID(), keystoreAll, SIGNATURE_HASH_ONE,
                             HASHTYPE_SINGLE, scriptSig));
    EXPECT_TRUE(scriptSig.empty());

    // A hand-made signature over 1 still verifies, and on another transaction with the same gap.
    CTransaction tx = Spending(PUBKEYHASH, 2, 1);
    std::swap(tx.vin[0], tx.vin[1]);
    valtype vchSig;
    ASSERT_TRUE(vKeys[1].SignHash(SIGNATURE_HASH_ONE, vchSig));
    vchSig.push_back(HASHTYPE_SINGLE);
    tx.vin[1].scriptSig = CScript() << vchSig << vKeys[1].GetPubKey();
    EXPECT_TRUE(Verifies(tx, 1));
    tx.vout[0].nValue = 1;
    tx.strTxComment = "replayed";
    EXPECT_TRUE(Verifies(tx, 1));
}

TEST_F(SignTest, EveryHashTypeSignsAndCommitsToItsParts)
{
    // Two inputs, two outputs; input 0 (pay-to-key-hash) is signed. Each change is applied to a
    // copy of the signed transaction.
    const struct
    {
        int nHashType;
        bool fOtherOutputFree;  // output 1 may change
        bool fOwnOutputFree;    // output 0 may change
        bool fInputsFree;       // another input may be added
    } vCases[] = {
        {HASHTYPE_ALL, false, false, false},
        {HASHTYPE_NONE, true, true, false},
        {HASHTYPE_SINGLE, true, false, false},
        {HASHTYPE_ALL | HASHTYPE_ANYONECANPAY, false, false, true},
        {HASHTYPE_NONE | HASHTYPE_ANYONECANPAY, true, true, true},
        {HASHTYPE_SINGLE | HASHTYPE_ANYONECANPAY, true, false, true},
    };
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.nHashType);
        CTransaction tx = Spending(PUBKEYHASH, 2, 2);
        ASSERT_TRUE(SignInputFromTx(keystoreAll, txFrom, tx, 0, c.nHashType));
        ASSERT_TRUE(Verifies(tx));
        EXPECT_EQ(ValuesOf(tx.vin[0].scriptSig)[0].back(), static_cast<unsigned char>(c.nHashType));

        CTransaction txChanged = tx;
        txChanged.vout[1].nValue += 1;
        EXPECT_EQ(Verifies(txChanged), c.fOtherOutputFree);

        txChanged = tx;
        txChanged.vout[0].nValue += 1;
        EXPECT_EQ(Verifies(txChanged), c.fOwnOutputFree);

        txChanged = tx;
        txChanged.vin.push_back(CTxIn(COutPoint(txFrom.GetHash(), MULTISIG)));
        EXPECT_EQ(Verifies(txChanged), c.fInputsFree);

        // The comment is committed to by every type.
        txChanged = tx;
        txChanged.strTxComment += "!";
        EXPECT_FALSE(Verifies(txChanged));
    }
}
