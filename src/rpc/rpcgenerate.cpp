// The mining state commands: getmininginfo, getgenerate, setgenerate and gethashespersec. They
// run under cs_main and the main wallet's lock (the dispatcher's) and read the miner's atomics.
#include <stdexcept>
#include <string>

#include "chain/alert.h"
#include "chain/main.h"
#include "chain/txmempool.h"
#include "rpc/blocktemplate.h"
#include "rpc/miner.h"
#include "rpc/rpcserver.h"
#include "util/options.h"
#include "wallet/wallet.h"

// Reports and switches mining. The "-gen" and "-genproclimit" options serve as the shared state:
// setgenerate overwrites them and then calls StartMinerThreads, while getgenerate and
// getmininginfo read them back. getmininginfo also calls two other handlers directly, handing on
// its own parameter list, which is empty by then and so passes their count checks.
CJSONValue getmininginfo(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() != 0)
        throw std::runtime_error(
            "getmininginfo\n"
            "Returns an object containing mining-related information.");

    JSONObject obj;
    obj.emplace_back("blocks", nBestHeight);
    // The size and the count are two separate atomic loads, so nothing here ties them to the same
    // template.
    obj.emplace_back("currentblocksize", nLastTemplateSize.load());
    obj.emplace_back("currentblocktx", nLastTemplateTxCount.load());
    obj.emplace_back("difficulty", ComputeDifficulty(nullptr));
    obj.emplace_back("errors", GetWarnings("statusbar"));
    obj.emplace_back("generate", ReadBoolArg("-gen", false));
    obj.emplace_back("genproclimit", ReadIntArg("-genproclimit", -1));
    obj.emplace_back("hashespersec", gethashespersec(params, false));
    // The empty list selects the default window of 120 blocks.
    obj.emplace_back("networkhashps", getnetworkhashps(params, false));
    obj.emplace_back("pooledtx", mempool.size());
    obj.emplace_back("testnet", static_cast<bool>(fTestNetwork));
    return obj;
}

CJSONValue getgenerate(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() != 0)
        throw std::runtime_error(
            "getgenerate\n"
            "Returns true or false.");
    return ReadBoolArg("-gen", false);
}

CJSONValue setgenerate(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() < 1 || params.size() > 2)
        throw std::runtime_error(
            "setgenerate <generate> [genproclimit]\n"
            "<generate> is true or false to turn generation on or off.\n"
            "Generation is limited to [genproclimit] processors, -1 is unlimited.");

    bool fGenerate = params[0].GetBool();
    // Without a second parameter the stored limit stays as it was.
    if (params.size() > 1) {
        const int nGenProcLimit = params[1].GetInt();
        ForceSetArg("-genproclimit", std::to_string(nGenProcLimit));
        // A limit of 0 processors means off: setgenerate true 0 stores "0" under "-gen", so
        // getgenerate then answers false.
        if (nGenProcLimit == 0) fGenerate = false;
    }
    ForceSetArg("-gen", fGenerate ? "1" : "0");
    // Comes after both options are stored, since the call itself passes no processor limit.
    StartMinerThreads(fGenerate, pwalletMain);
    return CJSONValue();
}

CJSONValue gethashespersec(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() != 0)
        throw std::runtime_error(
            "gethashespersec\n"
            "Returns a recent hashes per second performance measurement while generating.");
    return GetMinerHashesPerSec();
}
