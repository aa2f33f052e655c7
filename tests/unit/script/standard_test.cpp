/*
 * Exercises the recognition of output scripts, their construction from destinations and keys, and
 * the question whether a key store owns them. Small helpers assemble scripts from raw bytes or
 * opcodes with made-up keys, so malformed shapes are as easy to write as good ones. The matcher's
 * verdict, type and solutions are tested first, since argument counts and destinations depend on
 * them. Later tests go the other way, from destinations and generated keys to exact script bytes,
 * and finally to ownership. Output variables are reused or seeded with stale values on purpose, to
 * show what a call overwrites and what it leaves.
 */
#include "script/standard.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "crypto/hash.h"
#include "crypto/key.h"
#include "script/keystore.h"
#include "util/textformat.h"

namespace {

typedef std::vector<unsigned char> valtype;

valtype FakeKey(size_t nSize, unsigned char ch)
{
    valtype vch(nSize, ch);
    vch[0] = 0x02;
    return vch;
}

// Takes the bytes as the script itself. Streaming the same vector into a CScript with << would add
// a push of it instead.
CScript ScriptOf(const valtype& vch)
{
    return CScript(vch);
}

// Each inner brace list at the call sites becomes one valtype, so opcodes and data can be joined
// in reading order.
valtype Concat(std::initializer_list<valtype> parts)
{
    valtype vch;
    for (const valtype& part : parts)
        vch.insert(vch.end(), part.begin(), part.end());
    return vch;
}

// m, the keys, n, OP_CHECKMULTISIG, with m and n given as raw opcodes.
CScript MultisigOf(unsigned char opM, const std::vector<valtype>& vKeys, unsigned char opN)
{
    CScript script;
    // The cast makes the byte go in as an opcode, 0x52 for m = 2. Since nothing ties opM and opN
    // to the number of keys, callers can also build contradictory scripts.
    script << static_cast<ScriptOpcode>(opM);
    for (const valtype& vchKey : vKeys)
        script << vchKey;
    script << static_cast<ScriptOpcode>(opN) << OP_CHECKMULTISIG;
    return script;
}

// Key i is filled with 0x10 + i, so the keys differ from each other yet come out the same on each
// call: Keys(1)[0] equals Keys(3)[0].
std::vector<valtype> Keys(int n)
{
    std::vector<valtype> vKeys;
    for (int i = 0; i < n; i++)
        vKeys.push_back(FakeKey(33, static_cast<unsigned char>(0x10 + i)));
    return vKeys;
}

// Derives the expected ID from the same raw bytes that a test pushes into its script.
CKeyID KeyIdOf(const valtype& vchKey)
{
    return CPublicKey(vchKey).GetKeyID();
}

}  // namespace

TEST(StandardTest, OutputTypeNames)
{
    EXPECT_STREQ(OutputTypeName(OUT_NONSTANDARD), "nonstandard");
    EXPECT_STREQ(OutputTypeName(OUT_PUBKEY), "pubkey");
    EXPECT_STREQ(OutputTypeName(OUT_PUBKEYHASH), "pubkeyhash");
    EXPECT_STREQ(OutputTypeName(OUT_SCRIPTHASH), "scripthash");
    EXPECT_STREQ(OutputTypeName(OUT_MULTISIG), "multisig");
    // A number outside the named types yields a null pointer, so a caller has to test the result
    // before using it as text.
    EXPECT_EQ(OutputTypeName(static_cast<OutputTemplateType>(5)), nullptr);
}

TEST(StandardTest, TemplateMatchingTable)
{
    const valtype vchHash(20, 0xab);
    // 3 + 20 + 2 = 25 bytes, where 0x14 is the direct push of 20 bytes. The cases below cut or
    // alter this form.
    const valtype vchP2PKH = Concat({{0x76, 0xa9, 0x14}, vchHash, {0x88, 0xac}});
    // 2 + 20 + 1 = 23 bytes.
    const valtype vchP2SH = Concat({{0xa9, 0x14}, vchHash, {0x87}});

    struct CCase
    {
        const char* pszName;
        CScript script;
        // Separate from type, because a script with the multisig layout but impossible counts is
        // refused and still reported as OUT_MULTISIG.
        bool fMatch;
        OutputTemplateType type;
        // For multisig this is the number of keys plus two, for m and n: 2 of 3 gives 5.
        size_t nSolutions;
        // Narrower than fMatch: 4 of 4 and 1 of 16 match the multisig template but are not
        // standard.
        bool fStandard;
    };
    // The rows sit on the edges of the rules. A key push may be 33 to 120 bytes long, so 32 and
    // 121 fail. A key hash pushed with OP_PUSHDATA1 still matches, as the pushed data counts
    // there, while a script hash must have its exact 23-byte form. The truncated key hash script
    // stops after 7 of the 20 announced bytes.
    const CCase vCases[] = {
        {"empty", CScript(), false, OUT_NONSTANDARD, 0, false},
        {"pubkey 33", CScript() << FakeKey(33, 1) << OP_CHECKSIG, true, OUT_PUBKEY, 1, true},
        {"pubkey 65", CScript() << FakeKey(65, 1) << OP_CHECKSIG, true, OUT_PUBKEY, 1, true},
        {"pubkey 120", CScript() << FakeKey(120, 1) << OP_CHECKSIG, true, OUT_PUBKEY, 1, true},
        {"pubkey 32", CScript() << FakeKey(32, 1) << OP_CHECKSIG, false, OUT_NONSTANDARD, 0, false},
        {"pubkey 121", CScript() << FakeKey(121, 1) << OP_CHECKSIG, false, OUT_NONSTANDARD, 0, false},
        {"pubkey with OP_CHECKSIGVERIFY", CScript() << FakeKey(33, 1) << OP_CHECKSIGVERIFY, false,
         OUT_NONSTANDARD, 0, false},
        {"pubkey with extra op", CScript() << FakeKey(33, 1) << OP_CHECKSIG << OP_NOP, false, OUT_NONSTANDARD,
         0, false},
        {"pubkeyhash", ScriptOf(vchP2PKH), true, OUT_PUBKEYHASH, 1, true},
        {"pubkeyhash by OP_PUSHDATA1", ScriptOf(Concat({{0x76, 0xa9, 0x4c, 0x14}, vchHash, {0x88, 0xac}})),
         true, OUT_PUBKEYHASH, 1, true},
        {"pubkeyhash of 21 bytes", ScriptOf(Concat({{0x76, 0xa9, 0x15}, vchHash, {0x00, 0x88, 0xac}})), false,
         OUT_NONSTANDARD, 0, false},
        {"pubkeyhash without OP_CHECKSIG", ScriptOf(valtype(vchP2PKH.begin(), vchP2PKH.end() - 1)), false,
         OUT_NONSTANDARD, 0, false},
        {"pubkeyhash truncated push", ScriptOf(valtype(vchP2PKH.begin(), vchP2PKH.begin() + 10)), false,
         OUT_NONSTANDARD, 0, false},
        {"scripthash", ScriptOf(vchP2SH), true, OUT_SCRIPTHASH, 1, true},
        {"scripthash of 24 bytes", ScriptOf(Concat({{0xa9, 0x15}, vchHash, {0x00, 0x87}})), false,
         OUT_NONSTANDARD, 0, false},
        {"scripthash by OP_PUSHDATA1", ScriptOf(Concat({{0xa9, 0x4c, 0x14}, vchHash, {0x87}})), false,
         OUT_NONSTANDARD, 0, false},
        {"multisig 1 of 1", MultisigOf(0x51, Keys(1), 0x51), true, OUT_MULTISIG, 3, true},
        {"multisig 2 of 3", MultisigOf(0x52, Keys(3), 0x53), true, OUT_MULTISIG, 5, true},
        {"multisig 3 of 3, 65-byte keys",
         MultisigOf(0x53, {FakeKey(65, 1), FakeKey(65, 2), FakeKey(65, 3)}, 0x53), true, OUT_MULTISIG, 5,
         true},
        {"multisig 4 of 4", MultisigOf(0x54, Keys(4), 0x54), true, OUT_MULTISIG, 6, false},
        {"multisig 1 of 16", MultisigOf(0x51, Keys(16), 0x60), true, OUT_MULTISIG, 18, false},
        {"multisig m above n", MultisigOf(0x52, Keys(1), 0x51), false, OUT_MULTISIG, 3, false},
        {"multisig m zero", MultisigOf(0x00, Keys(1), 0x51), false, OUT_MULTISIG, 3, false},
        {"multisig without keys", MultisigOf(0x51, {}, 0x51), false, OUT_MULTISIG, 2, false},
        {"multisig n disagrees with keys", MultisigOf(0x51, Keys(2), 0x51), false, OUT_MULTISIG, 4, false},
        {"multisig with 32-byte key", MultisigOf(0x51, {FakeKey(32, 1)}, 0x51), false, OUT_NONSTANDARD, 0,
         false},
        {"multisig m not a small number", MultisigOf(0x4f, Keys(1), 0x51), false, OUT_NONSTANDARD, 0, false},
        {"multisig with OP_CHECKMULTISIGVERIFY",
         CScript() << OP_1 << Keys(1)[0] << OP_1 << OP_CHECKMULTISIGVERIFY, false, OUT_NONSTANDARD, 0, false},
        {"multisig with extra op", MultisigOf(0x51, Keys(1), 0x51) << OP_NOP, false, OUT_NONSTANDARD, 0,
         false},
        {"multisig truncated after key", CScript() << OP_1 << Keys(1)[0], false, OUT_NONSTANDARD, 0, false},
    };
    for (const CCase& c : vCases) {
        // Both outputs start with wrong contents, so a refused script passes only if the matcher
        // resets the type and the solutions itself.
        OutputTemplateType type = OUT_PUBKEY;
        std::vector<valtype> vSolutions = {valtype(3, 1)};
        EXPECT_EQ(MatchScriptTemplate(c.script, type, vSolutions), c.fMatch) << c.pszName;
        EXPECT_EQ(type, c.type) << c.pszName;
        EXPECT_EQ(vSolutions.size(), c.nSolutions) << c.pszName;
        EXPECT_EQ(IsStandardScript(c.script), c.fStandard) << c.pszName;
    }
}

TEST(StandardTest, SolutionsHoldTheVariableParts)
{
    OutputTemplateType type;
    std::vector<valtype> vSolutions;

    valtype vchHash(20);
    // Bytes 1 to 20 all differ, so a shifted or reordered hash would not compare equal.
    for (int i = 0; i < 20; i++)
        vchHash[i] = static_cast<unsigned char>(i + 1);
    ASSERT_TRUE(MatchScriptTemplate(ScriptOf(Concat({{0xa9, 0x14}, vchHash, {0x87}})), type, vSolutions));
    // The same vector serves each match in this test, so comparing it whole also shows that
    // earlier solutions were replaced and not appended to.
    EXPECT_EQ(vSolutions, std::vector<valtype>{vchHash});
    ASSERT_TRUE(MatchScriptTemplate(
        CScript() << OP_DUP << OP_HASH160 << vchHash << OP_EQUALVERIFY << OP_CHECKSIG, type, vSolutions));
    EXPECT_EQ(vSolutions, std::vector<valtype>{vchHash});
    ASSERT_TRUE(MatchScriptTemplate(CScript() << FakeKey(65, 9) << OP_CHECKSIG, type, vSolutions));
    EXPECT_EQ(vSolutions, std::vector<valtype>{FakeKey(65, 9)});

    std::vector<valtype> vKeys = Keys(3);
    ASSERT_TRUE(MatchScriptTemplate(MultisigOf(0x52, vKeys, 0x53), type, vSolutions));
    // m and n come back as one-byte numbers and not as opcodes: 0x52 becomes 02 and 0x53 becomes
    // 03. The keys stay in script order between them.
    std::vector<valtype> vExpected = {valtype(1, 2), vKeys[0], vKeys[1], vKeys[2], valtype(1, 3)};
    EXPECT_EQ(vSolutions, vExpected);
}

TEST(StandardTest, ExpectedSigArgCount)
{
    std::vector<valtype> vSolutions2of3 = {valtype(1, 2), Keys(1)[0], Keys(1)[0], Keys(1)[0], valtype(1, 3)};
    // Two signatures plus the extra stack item that OP_CHECKMULTISIG consumes make 3.
    EXPECT_EQ(ExpectedSigArgCount(OUT_MULTISIG, vSolutions2of3), 3);
    // The multisig count is read from the first solution, so a missing or empty one gives -1.
    EXPECT_EQ(ExpectedSigArgCount(OUT_MULTISIG, {}), -1);
    EXPECT_EQ(ExpectedSigArgCount(OUT_MULTISIG, {valtype()}), -1);
    // The other types have fixed counts and need no solutions: a signature, a signature with its
    // key, or the serialized redeem script.
    EXPECT_EQ(ExpectedSigArgCount(OUT_PUBKEY, {}), 1);
    EXPECT_EQ(ExpectedSigArgCount(OUT_PUBKEYHASH, {}), 2);
    EXPECT_EQ(ExpectedSigArgCount(OUT_SCRIPTHASH, {}), 1);
    EXPECT_EQ(ExpectedSigArgCount(OUT_NONSTANDARD, {}), -1);
}

TEST(StandardTest, DestinationsOfScripts)
{
    const valtype vchKey = FakeKey(33, 7);
    const CKeyID keyID = KeyIdOf(vchKey);
    const CScript redeem = MultisigOf(0x51, Keys(1), 0x51);
    // The ID is the hash of the redeem script's bytes, so the redeem script cannot be recovered
    // from the output alone.
    const CScriptID scriptID(Sha256Ripemd160(redeem));

    CScript scriptKeyHash, scriptScriptHash;
    scriptKeyHash.AssignDestination(keyID);
    scriptScriptHash.AssignDestination(scriptID);

    CAnyDestination dest;
    EXPECT_TRUE(FindScriptDestination(CScript() << vchKey << OP_CHECKSIG, dest));
    EXPECT_TRUE(dest == CAnyDestination(keyID));
    // The previous call left keyID here, which is also the next expected value. Without this reset
    // the next comparison could pass on the old contents.
    dest = CNoDestination();
    EXPECT_TRUE(FindScriptDestination(scriptKeyHash, dest));
    EXPECT_TRUE(dest == CAnyDestination(keyID));
    EXPECT_TRUE(FindScriptDestination(scriptScriptHash, dest));
    EXPECT_TRUE(dest == CAnyDestination(scriptID));
    // No single destination: the value passed in stays.
    EXPECT_FALSE(FindScriptDestination(redeem, dest));
    EXPECT_TRUE(dest == CAnyDestination(scriptID));
    EXPECT_FALSE(FindScriptDestination(CScript() << OP_1, dest));
    EXPECT_TRUE(dest == CAnyDestination(scriptID));

    OutputTemplateType type;
    // The placeholder destination and the -1 below would show up if the call did not fill in its
    // results.
    std::vector<CAnyDestination> vDest = {CNoDestination()};
    int nRequired = -1;
    std::vector<valtype> vKeys = Keys(3);
    ASSERT_TRUE(FindScriptDestinations(MultisigOf(0x52, vKeys, 0x53), type, vDest, nRequired));
    EXPECT_EQ(type, OUT_MULTISIG);
    EXPECT_EQ(nRequired, 2);
    // Destinations follow the order of the keys in the script.
    std::vector<CAnyDestination> vExpected = {KeyIdOf(vKeys[0]), KeyIdOf(vKeys[1]), KeyIdOf(vKeys[2])};
    EXPECT_TRUE(vDest == vExpected);

    ASSERT_TRUE(FindScriptDestinations(CScript() << vchKey << OP_CHECKSIG, type, vDest, nRequired));
    EXPECT_EQ(type, OUT_PUBKEY);
    EXPECT_EQ(nRequired, 1);
    EXPECT_TRUE(vDest == std::vector<CAnyDestination>{keyID});

    ASSERT_TRUE(FindScriptDestinations(scriptScriptHash, type, vDest, nRequired));
    EXPECT_EQ(type, OUT_SCRIPTHASH);
    EXPECT_TRUE(vDest == std::vector<CAnyDestination>{scriptID});

    EXPECT_FALSE(FindScriptDestinations(CScript(), type, vDest, nRequired));
    EXPECT_EQ(type, OUT_NONSTANDARD);
    EXPECT_TRUE(vDest.empty());
    // The failed call just emptied the vector, so it needs an entry again to show that the next
    // failure clears it too.
    vDest.push_back(keyID);
    EXPECT_FALSE(FindScriptDestinations(MultisigOf(0x52, Keys(1), 0x51), type, vDest, nRequired));
    // 2 of 1 is refused, but the type still tells the caller that the script had the multisig
    // layout.
    EXPECT_EQ(type, OUT_MULTISIG);
    EXPECT_TRUE(vDest.empty());
}

TEST(StandardTest, AssignDestinationAndMultisig)
{
    wide_uint160 id;
    // Rising bytes make the order visible: the script holds the ID in storage order, starting with
    // 00 and ending with 13 in hex.
    for (unsigned int i = 0; i < id.size(); i++)
        id.begin()[i] = static_cast<unsigned char>(i);
    const std::string strId = "000102030405060708090a0b0c0d0e0f10111213";

    // Starting with an opcode shows that assigning replaces the old script and does not append to
    // it.
    CScript script = CScript() << OP_NOP;
    script.AssignDestination(CKeyID(id));
    EXPECT_EQ(BytesToHex(script), "76a914" + strId + "88ac");
    script.AssignDestination(CScriptID(id));
    EXPECT_EQ(BytesToHex(script), "a914" + strId + "87");
    script.AssignDestination(CNoDestination());
    EXPECT_TRUE(script.empty());

    std::vector<CKey> vKeys(3);
    vKeys[0].MakeNewKey(true);
    vKeys[1].MakeNewKey(false);
    vKeys[2].MakeNewKey(true);
    script.AssignMultisig(2, vKeys);
    valtype vchExpected = {0x52};
    for (const CKey& key : vKeys) {
        valtype vchPubKey = key.GetPubKey().Raw();
        // The length comes from the key itself, so the expected bytes fit keys of different sizes.
        // One byte is enough as a direct push for sizes up to 75.
        vchExpected.push_back(static_cast<unsigned char>(vchPubKey.size()));
        vchExpected.insert(vchExpected.end(), vchPubKey.begin(), vchPubKey.end());
    }
    vchExpected.push_back(0x53);
    vchExpected.push_back(0xae);
    EXPECT_EQ(BytesToHex(script), BytesToHex(vchExpected));
    EXPECT_TRUE(IsStandardScript(script));

    // Zero of none: OP_ZERO twice. It is no standard output (nor any template).
    script.AssignMultisig(0, {});
    EXPECT_EQ(BytesToHex(script), "0000ae");
    EXPECT_FALSE(IsStandardScript(script));
}

TEST(StandardTest, KeyStoreOwnership)
{
    CBasicKeyStore keystore;
    std::vector<CKey> vKeys(3);
    for (CKey& key : vKeys)
        key.MakeNewKey(true);
    keystore.AddKey(vKeys[0]);
    keystore.AddKey(vKeys[1]);  // vKeys[2] stays outside the store
    auto PubKey = [&](int i) { return vKeys[i].GetPubKey().Raw(); };
    auto KeyHash = [&](int i) {
        CScript script;
        script.AssignDestination(vKeys[i].GetPubKey().GetKeyID());
        return script;
    };
    // Wraps the given script in a pay-to-script-hash output. Given such an output itself, it makes
    // a nested one.
    auto ScriptHash = [](const CScript& redeem) {
        CScript script;
        script.AssignDestination(CScriptID(Sha256Ripemd160(redeem)));
        return script;
    };
    CScript redeemOwned, redeemForeign, redeemNested;
    redeemOwned.AssignMultisig(2, {vKeys[0], vKeys[1]});
    redeemForeign.AssignMultisig(1, {vKeys[0], vKeys[2]});
    // Being stored as a redeem script as well, this lets ownership be followed through two levels:
    // nested hash, redeemOwned, then the two held keys.
    redeemNested = ScriptHash(redeemOwned);
    keystore.AddRedeemScript(redeemOwned);
    keystore.AddRedeemScript(redeemForeign);
    keystore.AddRedeemScript(redeemNested);

    CScript scriptAllKeys, scriptOneOfTwo;
    // Neither of these two scripts is added to the store, so they are tested as bare outputs.
    scriptAllKeys.AssignMultisig(1, {vKeys[0], vKeys[1]});
    scriptOneOfTwo.AssignMultisig(1, {vKeys[0], vKeys[2]});

    // Multisig ownership asks for all the keys and not just m of them: the 1 of 2 script could be
    // spent with vKeys[0] alone but is not owned. A script hash also needs its redeem script in
    // the store, even when the key inside is held.
    struct
    {
        const char* pszName;
        CScript script;
        bool fOwned;
    } vCases[] = {
        {"pubkey held", CScript() << PubKey(0) << OP_CHECKSIG, true},
        {"pubkey not held", CScript() << PubKey(2) << OP_CHECKSIG, false},
        {"pubkeyhash held", KeyHash(1), true},
        {"pubkeyhash not held", KeyHash(2), false},
        {"multisig, every key held", scriptAllKeys, true},
        {"multisig 1 of 2, one key held", scriptOneOfTwo, false},
        {"scripthash of owned redeem script", ScriptHash(redeemOwned), true},
        {"scripthash of redeem script needing a foreign key", ScriptHash(redeemForeign), false},
        {"scripthash of unknown redeem script", ScriptHash(CScript() << PubKey(0) << OP_CHECKSIG), false},
        {"scripthash of stored scripthash", ScriptHash(redeemNested), true},
        {"nonstandard", CScript() << OP_1, false},
        {"empty", CScript(), false},
    };
    for (const auto& c : vCases)
        EXPECT_EQ(KeyStoreOwnsScript(keystore, c.script), c.fOwned) << c.pszName;

    EXPECT_FALSE(KeyStoreOwnsDestination(keystore, CNoDestination()));
    EXPECT_TRUE(KeyStoreOwnsDestination(keystore, vKeys[1].GetPubKey().GetKeyID()));
    EXPECT_FALSE(KeyStoreOwnsDestination(keystore, vKeys[2].GetPubKey().GetKeyID()));
    // For a script ID it is enough that the redeem script is stored. The output paying to the same
    // script is not owned, as the table above shows.
    EXPECT_TRUE(KeyStoreOwnsDestination(keystore, CScriptID(Sha256Ripemd160(redeemForeign))));
    // The reverse case: both keys are held, but this script was not added.
    EXPECT_FALSE(KeyStoreOwnsDestination(keystore, CScriptID(Sha256Ripemd160(scriptAllKeys))));

    // Entries are counted and not distinct keys: key 0 counts twice, key 1 once and key 2 not at
    // all, which makes 3.
    EXPECT_EQ(CountKnownKeys({PubKey(0), PubKey(1), PubKey(2), PubKey(0)}, keystore), 3u);
    EXPECT_EQ(CountKnownKeys({}, keystore), 0u);
}
