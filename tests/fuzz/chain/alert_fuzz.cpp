// Alerts from arbitrary bytes. The first byte chooses the route: read a whole envelope (whose
// signature a fuzzer cannot forge, so the checks refuse it), or take the rest as a payload and
// sign it with a test key installed as the alert key, so the payload reader, the in-force and
// cancel rules and the warning texts run on whatever it holds. The only acceptable read failure
// is the stream failure exception.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "chain/alert.h"
#include "crypto/hash.h"
#include "crypto/key.h"
#include "util/options.h"
#include "util/serialize.h"
#include "util/textformat.h"

namespace {
CKey* pkeyAlert = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ForceSetArg("-datadir", "/nonexistent/quillaret-fuzz");
    pkeyAlert = new CKey();
    pkeyAlert->MakeNewKey(false);
    CPublicKey pubkey = pkeyAlert->GetPubKey();
    SetAlertPubKeyHexForTest(BytesToHex(pubkey.begin(), pubkey.end()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096) return 0;
    const char* pbegin = reinterpret_cast<const char*>(data + 1);
    const char* pend = reinterpret_cast<const char*>(data + size);

    CAlert alert;
    if (data[0] & 1) {
        CDataStream ss(pbegin, pend, SERTYPE_NETWORK, CLIENT_VERSION_NUMBER);
        try {
            ss >> alert;
        } catch (const std::ios_base::failure&) {
            return 0;
        }
        CDataStream out(SERTYPE_NETWORK, CLIENT_VERSION_NUMBER);
        out << alert;
        if (out.size() > size - 1) abort();
    } else {
        alert.vchPayload.assign(data + 1, data + size);
        const uint256 hash =
            DoubleSha256(alert.vchPayload.data(), alert.vchPayload.data() + alert.vchPayload.size());
        if (!pkeyAlert->SignHash(hash, alert.vchSignature)) abort();
    }

    try {
        if (alert.AcceptAlert()) {
            if (FindAlertByHash(alert.GetHash()).vchPayload.empty()) abort();
        }
    } catch (const std::ios_base::failure&) {
        return 0;
    }
    GetWarnings("statusbar");
    GetWarnings("rpc");
    {
        LOCK(cs_mapAlerts);
        if (mapAlerts.size() > 64) mapAlerts.clear();  // keep the state small across inputs
    }
    return 0;
}
