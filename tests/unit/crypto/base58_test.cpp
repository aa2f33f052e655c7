/*
 * Checks base58 coding layer by layer: plain digits, texts with check bytes, versioned payloads,
 * and then the address and secret codecs built on those. Expected texts are mostly literals, so an
 * encoder and decoder that share a mistake still fail. The codecs depend on the global
 * fTestNetwork, which the tests set through a guard object whose destructor puts the main network
 * back. Several outputs start with a junk byte, which shows whether a decode replaces or clears
 * what was there.
 */
#include "crypto/base58.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "util/options.h"
#include "util/sync.h"

namespace {

std::vector<unsigned char> Bytes(const std::string& str)
{
    return std::vector<unsigned char>(str.begin(), str.end());
}

std::vector<unsigned char> Hex(const char* psz)
{
    std::vector<unsigned char> v;
    // Testing psz[0] before psz[1] keeps the loop from reading past the terminator; an odd last
    // digit is dropped.
    for (; psz[0] && psz[1]; psz += 2)
        v.push_back(static_cast<unsigned char>(std::stoi(std::string(psz, 2), nullptr, 16)));
    return v;
}

// Runs the test on one network and leaves fTestNetwork as it found it (the main network).
class CNetworkGuard
{
public:
    explicit CNetworkGuard(bool fTest) { fTestNetwork = fTest; }
    // Changes the network in the middle of a test while the one guard still resets it at the end
    // of the scope, also when an ASSERT returns early.
    void Switch(bool fTest) { fTestNetwork = fTest; }
    // Writes false rather than a saved value, so guards must not be nested: the inner one would
    // put the outer one's scope on the main network.
    ~CNetworkGuard() { fTestNetwork = false; }
};

// The bytes run from 1 to 20, all different, so a reversed or shifted copy would give another
// address text.
wide_uint160 Id20()
{
    wide_uint160 id;
    for (unsigned int i = 0; i < id.size(); i++)
        id.begin()[i] = static_cast<unsigned char>(i + 1);
    return id;
}

}  // namespace

TEST(Base58Test, EncodeKnownTexts)
{
    // Each leading zero byte becomes one "1" and the rest is a base-58 number: 00 00 01 gives "11"
    // and then digit 1, which is "2". 58 is 1 * 58 + 0, hence "21", and 0x80 is 2 * 58 + 12, hence
    // "3D".
    const struct
    {
        std::vector<unsigned char> vch;
        const char* pszText;
    } vCases[] = {
        {{}, ""},
        {{0x00}, "1"},
        {{0x00, 0x00}, "11"},
        {{0x00, 0x00, 0x01}, "112"},
        {{57}, "z"},
        {{58}, "21"},
        {{0x80}, "3D"},
        {Hex("0000287fb4cd"), "11233QC4"},
        {Bytes("Hello World!"), "2NEpo7TZRRrLZSi2U"},
        {Bytes("The quick brown fox jumps over the lazy dog."),
         "USm3fpXnKG5EUBx2ndxBDMPVciP5hGey2Jh4NDv6gmeo1LkMeiKrLJUUBk6Z"},
    };
    for (const auto& c : vCases) {
        EXPECT_EQ(EncodeBase58(c.vch), c.pszText);
        std::vector<unsigned char> vchBack{0xee};
        EXPECT_TRUE(DecodeBase58(c.pszText, vchBack)) << c.pszText;
        EXPECT_EQ(vchBack, c.vch) << c.pszText;
    }
    // Every digit of the alphabet, in order.
    const std::string strAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    // Starts at 1 because the zero digit "1" is already covered by the table above.
    for (unsigned int i = 1; i < 58; i++) {
        std::vector<unsigned char> vch;
        ASSERT_TRUE(DecodeBase58(std::string(1, strAlphabet[i]), vch));
        EXPECT_EQ(vch, std::vector<unsigned char>(1, static_cast<unsigned char>(i)));
    }
}

TEST(Base58Test, DecodeWhiteSpaceAndForeignCharacters)
{
    const struct
    {
        std::string str;
        bool fValid;
        std::vector<unsigned char> vch;
    } vCases[] = {
        {"", true, {}},
        {"  \t", true, {}},
        {"112 \n", true, {0x00, 0x00, 0x01}},
        {"  112", true, {0x00, 0x00, 0x01}},
        {"11 2", false, {}},
        {"1 ", true, {0x00}},
        {"2z0", false, {}},
        {"O1", false, {}},
        {"I", false, {}},
        {"l", false, {}},
        {"2z+", false, {}},
        {"\xc3\xa9", false, {}},
        {std::string("21\0"
                     "2",
                     4),
         false,
         {}},  // not only the part before the zero
    };
    for (const auto& c : vCases) {
        // The refused rows expect an empty result, so a failed decode has to clear this byte.
        std::vector<unsigned char> vch{0xee};
        EXPECT_EQ(DecodeBase58(c.str, vch), c.fValid) << c.str;
        EXPECT_EQ(vch, c.vch) << c.str;
    }
    // Random bytes with leading zeros come back unchanged.
    for (int n = 0; n < 40; n++) {
        // The first third stays zero: n = 30 gives ten zero bytes before the pattern starts, and n
        // = 0 tests the empty vector.
        std::vector<unsigned char> vch(n, 0);
        for (int i = n / 3; i < n; i++)
            vch[i] = static_cast<unsigned char>(i * 37 + n);
        std::vector<unsigned char> vchBack;
        ASSERT_TRUE(DecodeBase58(EncodeBase58(vch), vchBack));
        EXPECT_EQ(vchBack, vch);
    }
}

TEST(Base58Test, CheckedTexts)
{
    // Even an empty payload gets its four check bytes, which is why the text is not empty.
    EXPECT_EQ(EncodeBase58WithCheck(std::vector<unsigned char>{}), "3QJmnh");
    EXPECT_EQ(EncodeBase58WithCheck(std::vector<unsigned char>{0x00}), "1Wh4bh");

    const std::vector<unsigned char> vch = Bytes("checked payload");
    const std::string str = EncodeBase58WithCheck(vch);
    std::vector<unsigned char> vchBack;
    ASSERT_TRUE(DecodeBase58WithCheck(str, vchBack));
    EXPECT_EQ(vchBack, vch);

    for (size_t i = 0; i < str.size(); i++) {
        std::string strBad = str;
        // A digit that is already "z" becomes "y", so the text really changes. Both are valid
        // digits, which leaves the check bytes as the reason for the refusal.
        strBad[i] = strBad[i] == 'z' ? 'y' : 'z';
        std::vector<unsigned char> vchBad{0xee};
        EXPECT_FALSE(DecodeBase58WithCheck(strBad, vchBad)) << strBad;
        EXPECT_TRUE(vchBad.empty());
    }
    for (const char* pszShort : {"", "1", "2z", "111"}) {  // fewer than the 4 check bytes
        std::vector<unsigned char> vchBad{0xee};
        EXPECT_FALSE(DecodeBase58WithCheck(pszShort, vchBad)) << pszShort;
        EXPECT_TRUE(vchBad.empty());
    }
    CBase58Payload payload;
    EXPECT_FALSE(payload.ParseText("3QJmnh"));  // a valid check over nothing has no version
    EXPECT_FALSE(payload.ParseText(str + "!"));
    EXPECT_EQ(payload.GetVersion(), 0);
    EXPECT_TRUE(payload.GetPayload().empty());
}

TEST(Base58Test, PayloadOrder)
{
    CBase58Payload a, b, c;
    // The first payload is a prefix of the second and must sort before it. The third has the
    // larger byte but goes in under the smaller version.
    const unsigned char v01[] = {0x01}, v0100[] = {0x01, 0x00}, v02[] = {0x02};
    a.SetPayload(5, v01, sizeof(v01));
    b.SetPayload(5, v0100, sizeof(v0100));
    c.SetPayload(4, v02, sizeof(v02));
    EXPECT_EQ(a.Compare(b), -1);
    EXPECT_EQ(b.Compare(a), 1);
    EXPECT_EQ(c.Compare(a), -1);  // the version decides first
    EXPECT_EQ(a.Compare(a), 0);
    EXPECT_TRUE(a < b && c < a && a != b && a <= a && b > c);
    // Inserted out of order, so the first entry is c only if operator< agrees with Compare.
    std::map<CBase58Payload, int> map{{b, 2}, {a, 1}, {c, 0}};
    EXPECT_EQ(map.begin()->second, 0);

    CBase58Payload parsed;
    ASSERT_TRUE(parsed.ParseText(b.ToString()));
    EXPECT_EQ(parsed, b);
}

TEST(Base58Test, AddressesOfBothNetworks)
{
    const wide_uint160 id = Id20();
    const struct
    {
        bool fTest;
        CAnyDestination dest;
        const char* pszText;
        bool fKeyID;
    } vCases[] = {
        {false, CKeyID(id), "g2sqbWLKFxrc3VCvdz9TywYg9JeJEc7B7q", true},
        {true, CKeyID(id), "mfcHP2WMCVLsVZA8yrovmhMgxNFW9r98xw", true},
        {false, CScriptID(id), "31nM1WuowNDzocNxPPW9NQWJEtwWpjfcLj", false},
        {true, CScriptID(id), "2MsLZ5FqqYpjM1Q1W4X81zMVZTF9gdbhVwd", false},
    };
    for (const auto& c : vCases) {
        // One guard per row: it is destroyed at the end of the pass, before the next row sets its
        // own network.
        CNetworkGuard guard(c.fTest);
        CAddressCodec addr(c.dest);
        EXPECT_EQ(addr.ToString(), c.pszText);
        CAddressCodec parsed{std::string(c.pszText)};
        EXPECT_TRUE(parsed.IsValidAddress()) << c.pszText;
        EXPECT_TRUE(parsed.ToDestination() == c.dest) << c.pszText;
        CKeyID keyID;
        // A script address is valid but holds no key id, so ToKeyID must answer false for it.
        EXPECT_EQ(parsed.ToKeyID(keyID), c.fKeyID) << c.pszText;
        if (c.fKeyID) {
            EXPECT_EQ(keyID, id);
        }

        guard.Switch(!c.fTest);  // the other network's text parses but is no address here
        CAddressCodec foreign{std::string(c.pszText)};
        EXPECT_FALSE(foreign.IsValidAddress()) << c.pszText;
        // Index 0 is the alternative of a default-built destination, meaning no destination.
        EXPECT_EQ(foreign.ToDestination().index(), 0u) << c.pszText;
        EXPECT_FALSE(foreign.ToKeyID(keyID));
    }

    CNetworkGuard guard(false);
    CAddressCodec none{CAnyDestination()};
    EXPECT_EQ(none.GetVersion(), 0);
    EXPECT_FALSE(none.IsValidAddress());
    std::vector<unsigned char> vch21(21, 7);
    CAddressCodec longAddr;
    // The version is right but the payload is one byte longer than a 20-byte id; the next case
    // turns this round, with 20 bytes under a wrong version.
    longAddr.SetPayload(CAddressCodec::PUBKEY_ADDRESS, vch21.data(), vch21.size());
    EXPECT_FALSE(CAddressCodec(longAddr.ToString()).IsValidAddress());
    longAddr.SetPayload(200, vch21.data(), 20);  // no such version
    EXPECT_FALSE(CAddressCodec(longAddr.ToString()).IsValidAddress());
    // Only the last digit differs from the valid text in the table, so the check bytes no longer
    // match.
    EXPECT_FALSE(CAddressCodec("g2sqbWLKFxrc3VCvdz9TywYg9JeJEc7B7r").IsValidAddress());

    // The codecs follow the network the node runs on, never a "-testnet" option set later.
    ForceSetArg("-testnet", "1");
    EXPECT_EQ(CAddressCodec(CKeyID(id)).ToString(), "g2sqbWLKFxrc3VCvdz9TywYg9JeJEc7B7q");
    EXPECT_TRUE(CAddressCodec(std::string("g2sqbWLKFxrc3VCvdz9TywYg9JeJEc7B7q")).IsValidAddress());
    // Options are shared by the whole process, so the entry is removed under its lock before
    // another test can see it.
    LOCK(cs_mapOptions);
    mapOptions.erase("-testnet");
}

TEST(Base58Test, SecretsWithCompressedFlag)
{
    CSecureBytes vchSecret(32);
    for (int i = 0; i < 32; i++)
        vchSecret[i] = static_cast<unsigned char>(i + 1);
    const struct
    {
        bool fTest;
        bool fCompressed;
        const char* pszText;
    } vCases[] = {
        {false, false, "8YNwSM8DHYgiPynQhpw6eDX5dzJmpxV1vXLuBCWb35kW4BabYdC"},
        {false, true, "aHVqGspqE2rHiRdRdCZmuGFmUFwSrftf5EvqJ1obEBy1Eof2zwTV"},
        {true, false, "91bMubQfDW9tHTvHPwd5zhuvTavpvpHGwULQbJ98xFqvxsUsWbZ"},
        {true, true, "cMcfH8sRgBgDMfpBNG6H3haaxLkaYXgqMRef8Nev6tWyBSNr6c3n"},
    };
    for (const auto& c : vCases) {
        CNetworkGuard guard(c.fTest);
        EXPECT_EQ(CSecretCodec(vchSecret, c.fCompressed).ToString(), c.pszText);
        CSecretCodec parsed;
        ASSERT_TRUE(parsed.ParseText(c.pszText));
        EXPECT_TRUE(parsed.IsValidSecret());
        // Starts as the opposite of the expected flag, so the comparison fails unless ToSecret
        // writes it.
        bool fCompressed = !c.fCompressed;
        EXPECT_EQ(parsed.ToSecret(fCompressed), vchSecret);
        EXPECT_EQ(fCompressed, c.fCompressed);
        // The secret is not parsed again: validity is judged against the network at the time of
        // the call.
        guard.Switch(!c.fTest);
        EXPECT_FALSE(parsed.IsValidSecret()) << c.pszText;
    }

    CNetworkGuard guard(false);
    CSecretCodec bad;
    std::vector<unsigned char> vch33(vchSecret.begin(), vchSecret.end());
    vch33.push_back(0x02);
    bad.SetPayload(CSecretCodec::PRIVKEY_ADDRESS, vch33.data(), vch33.size());
    EXPECT_FALSE(bad.IsValidSecret());  // a 33rd byte other than 01
    bad.SetPayload(CSecretCodec::PRIVKEY_ADDRESS, vch33.data(), 31);
    EXPECT_FALSE(bad.IsValidSecret());
    // The payload is still the 31-byte one, and a secret of a wrong length comes back empty.
    bool fCompressed = true;
    EXPECT_TRUE(bad.ToSecret(fCompressed).empty());
    // 32 bytes are a valid length for a secret, so here the address version is what makes it
    // invalid.
    bad.SetPayload(CAddressCodec::PUBKEY_ADDRESS, vch33.data(), 32);
    EXPECT_FALSE(bad.IsValidSecret());
}

TEST(Base58Test, DestinationOrder)
{
    wide_uint160 low, high;
    low.begin()[19] = 1;
    high.begin()[19] = 2;
    // The kind decides before the id: a key id with the larger value still sorts before a script
    // id with the smaller one.
    const std::vector<CAnyDestination> vOrdered{CNoDestination(), CKeyID(low), CKeyID(high), CScriptID(low),
                                                CScriptID(high)};
    // Pairs with i equal to j are included, so no destination may be less than itself.
    for (size_t i = 0; i < vOrdered.size(); i++)
        for (size_t j = 0; j < vOrdered.size(); j++)
            EXPECT_EQ(vOrdered[i] < vOrdered[j], i < j) << i << " " << j;
    EXPECT_TRUE(CAnyDestination() == CAnyDestination(CNoDestination()));
    EXPECT_EQ(CAnyDestination().index(), 0u);
}

TEST(Base58Test, CodecTextsLongerThanAnyKeyAreRefusedUndecoded)
{
    CNetworkGuard guard(false);
    // The longest key text there is: the highest version, a secret of 0xff bytes, compressed.
    const CSecureBytes vchHigh(32, 0xff);
    const std::string strLongest = CSecretCodec(vchHigh, true).ToString();
    ASSERT_EQ(strLongest.size(), MAX_BASE58_CODEC_TEXT);
    CSecretCodec secret;
    EXPECT_TRUE(secret.ParseText(strLongest));
    EXPECT_TRUE(secret.IsValidSecret());
    // White space around the digits is no part of the length.
    EXPECT_TRUE(secret.ParseText(std::string(100, ' ') + strLongest + std::string(100, '\n')));

    // A well-formed checked text one payload byte longer than any codec takes decodes as such,
    // but a codec does not even look at it.
    std::vector<unsigned char> vchTooLong(39, 0xff);
    const std::string strTooLong = EncodeBase58WithCheck(vchTooLong);
    ASSERT_GT(strTooLong.size(), MAX_BASE58_CODEC_TEXT);
    std::vector<unsigned char> vchBack;
    // The plain checked decoder accepts this length; the limit belongs to the codecs.
    EXPECT_TRUE(DecodeBase58WithCheck(strTooLong, vchBack));
    const struct
    {
        const char* pszCase;
        std::string strText;
    } vCases[] = {
        {"one byte too long", strTooLong},
        {"53 digits", std::string(MAX_BASE58_CODEC_TEXT + 1, 'z')},
        {"100,000 digits", std::string(100000, '2')},
        {"100,000 digits padded", " " + std::string(100000, 'z') + " "},
    };
    for (const auto& c : vCases) {
        CAddressCodec address;
        EXPECT_FALSE(address.ParseText(c.strText)) << c.pszCase;
        EXPECT_FALSE(CAddressCodec(c.strText).IsValidAddress()) << c.pszCase;
        EXPECT_FALSE(secret.ParseText(c.strText)) << c.pszCase;
        // The secret held a successfully parsed key before the first row, so a refused text must
        // also wipe the earlier version and payload.
        EXPECT_EQ(secret.GetVersion(), 0) << c.pszCase;
        EXPECT_TRUE(secret.GetPayload().empty()) << c.pszCase;
    }
}
