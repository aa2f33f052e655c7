// Runs the interpreter on arbitrary scripts and reads arbitrary bytes as scripts. Nothing may
// crash or throw, and the limits must hold: a script over 10000 bytes, or with a push over 520
// bytes, is refused.
//
// Input: a flag byte (bit 0: repeat the output script three times, so that scripts past the
// size limit are reachable within libFuzzer's input length), two bytes of split offset, then
// the bytes, split into a signature script and an output script.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "script/interpreter.h"
#include "script/script.h"
#include "script/transaction.h"

namespace {

/** Walks the operations: whether the script reads to its end, and its largest push. */
bool WalkScript(const CScript& script, size_t& nLargestPush, size_t& nOps)
{
    nLargestPush = 0;
    nOps = 0;
    CScript::const_iterator pc = script.begin();
    ScriptOpcode opcode;
    std::vector<unsigned char> vch;
    while (pc < script.end()) {
        if (!script.ReadOp(pc, opcode, vch)) return false;
        if (vch.size() > nLargestPush) nLargestPush = vch.size();
        if (opcode > OP_PUSHDATA4 && !vch.empty()) abort();
        nOps++;
    }
    return true;
}

int NaiveDeleteMatches(CScript& script, const CScript& pattern)
{
    int nRemoved = 0;
    size_t nPos = 0;
    for (;;) {
        while (script.size() - nPos >= pattern.size() &&
               std::equal(pattern.begin(), pattern.end(), script.begin() + nPos)) {
            script.erase(script.begin() + nPos, script.begin() + nPos + pattern.size());
            nRemoved++;
        }
        CScript::const_iterator pc = script.begin() + nPos;
        ScriptOpcode opcode;
        if (!script.ReadOp(pc, opcode)) return nRemoved;
        nPos = pc - script.begin();
    }
}

void CheckScriptForms(const CScript& script)
{
    size_t nLargestPush, nOps;
    const bool fReadable = WalkScript(script, nLargestPush, nOps);
    const std::string str = script.ToString();
    const bool fErrorText = str.size() >= 7 && str.compare(str.size() - 7, 7, "[error]") == 0;
    if (fReadable == fErrorText) abort();
    if (script.CountSigOps(true) > script.CountSigOps(false)) abort();
    if (script.HasOnlyPushes() && !fReadable) abort();
    if (script.IsScriptHashOutput() !=
        (script.size() == 23 && script[0] == 0xa9 && script[1] == 0x14 && script[22] == 0x87))
        abort();

    // The in-place removal must match the literal erase-and-rescan form. Note that the result
    // is not always free of matches: an erase can join earlier operations with later bytes.
    if (!script.empty()) {
        const CScript pattern(script.begin(),
                              script.begin() + 1 + script[0] % std::min<size_t>(script.size(), 3));
        CScript scriptRemoved = script;
        const int nRemoved = scriptRemoved.DeleteMatches(pattern);
        CScript scriptNaive = script;
        if (NaiveDeleteMatches(scriptNaive, pattern) != nRemoved || scriptNaive != scriptRemoved) abort();
    }
}

/** True when the run must be refused whatever the stack holds. */
bool BreaksLimits(const CScript& script)
{
    if (script.size() > 10000) return true;
    size_t nLargestPush, nOps;
    WalkScript(script, nLargestPush, nOps);
    return nLargestPush > 520;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > 12000) return 0;
    const bool fRepeat = (data[0] & 1) != 0;
    const size_t nSplitIn = static_cast<size_t>(data[1]) | (static_cast<size_t>(data[2]) << 8);
    data += 3;
    size -= 3;
    const size_t nSplit = nSplitIn % (size + 1);

    const CScript scriptSig(data, data + nSplit);
    CScript scriptPubKey(data + nSplit, data + size);
    if (fRepeat) {
        const CScript scriptOnce = scriptPubKey;
        for (int i = 0; i < 2; i++)
            scriptPubKey.insert(scriptPubKey.end(), scriptOnce.begin(), scriptOnce.end());
    }

    CheckScriptForms(scriptSig);
    CheckScriptForms(scriptPubKey);

    // One blank input and output, so that signature hashes are computed (and not the logged
    // out-of-range value) for hash types ALL, NONE and SINGLE alike.
    static const CTransaction txTo = [] {
        CTransaction tx;
        tx.vin.resize(1);
        tx.vout.resize(1);
        return tx;
    }();

    ScriptStack stack;
    const bool fSig = ExecuteScript(stack, scriptSig, txTo, 0, 0);
    if (fSig && (BreaksLimits(scriptSig) || stack.size() > 1000)) abort();
    const bool fPubKey = ExecuteScript(stack, scriptPubKey, txTo, 0, 0);
    if (fPubKey && (BreaksLimits(scriptPubKey) || stack.size() > 1000)) abort();

    const bool fVerified = VerifyInputScripts(scriptSig, scriptPubKey, txTo, 0, true, 0);
    if (fVerified && (!fSig || !fPubKey)) abort();
    return 0;
}
