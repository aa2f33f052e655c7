// Run-time options: the two process-wide maps filled from the command line and the configuration
// file, and the typed accessors every subsystem reads them through. Defaults are not stored;
// each reader passes its own.
// Threads: both maps are guarded by cs_mapOptions. The accessors below take it themselves; code
// that touches a map directly (the "setgenerate" command, readers of repeated options) must hold
// it, and must not use operator[] to read, since that inserts.
#ifndef QUILLARET_OPTIONS_H
#define QUILLARET_OPTIONS_H

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "util/sync.h"

/** Option name with its leading dash ("-datadir") to its one value; "" when given without "=". */
extern std::map<std::string, std::string> mapOptions;
/** Option name to every value given for it: the command line's in order, then the file's. */
extern std::map<std::string, std::vector<std::string>> mapMultiOptions;
/** Guards mapOptions and mapMultiOptions. Innermost: no other lock is taken while it is held,
 *  so the accessors may be called under any lock. */
extern CRecursiveLock cs_mapOptions;

/** Empties both maps and fills them from argv[1..argc-1]. Names are lower-cased, a leading "/"
 *  counts as "-", and parsing stops at the first argument that is not an option. Then an option
 *  written "--name" also sets "-name" unless that is present, and every "-noname" sets "-name"
 *  (see ApplyNegatedOption). */
void ParseCommandLine(int argc, const char* const argv[]);

/** Set by the first ParseCommandLine and never cleared. */
extern std::atomic<bool> fCommandLineParsed;

/** The negation rule for one name of mapSettings: for "-nofoo" when "-foo" is absent, sets "-foo"
 *  to "0" if "-nofoo" reads as true, else to "1". Any other name changes nothing. */
void ApplyNegatedOption(const std::string& strName, std::map<std::string, std::string>& mapSettings);

/** The option's value, or strDefault when it is absent. */
std::string ReadStringArg(const std::string& strName, const std::string& strDefault);
/** The value as a signed decimal (leading blanks and a sign allowed, stops at the first
 *  non-digit, no digits gives 0, out-of-range values clamp to the 64-bit limits), or nDefault. */
int64_t ReadIntArg(const std::string& strName, int64_t nDefault);
/** A TCP port's text: true with nPort when str is a whole decimal number from 1 to 65535 and
 *  nothing else (no blank, sign, fraction, exponent or trailing text). */
bool ParsePortText(const std::string& str, uint16_t& nPort);
/** fDefault when absent; true for an empty value; otherwise whether the value reads as a
 *  non-zero integer ("1" and "5" are true; "0", "no" and "true" are false). */
bool ReadBoolArg(const std::string& strName, bool fDefault);

/** Sets the option when it is absent and returns true; otherwise changes nothing, returns false. */
bool SetArgIfUnset(const std::string& strName, const std::string& strValue);
/** SetArgIfUnset with "1" for true and "0" for false. */
bool SetBoolArgIfUnset(const std::string& strName, bool fValue);

/** True when the option is in mapOptions. */
bool HasArg(const std::string& strName);
/** A copy of every value given for a repeatable option, in order; empty when it was not given. */
std::vector<std::string> ReadMultiArgs(const std::string& strName);
/** Sets the option unconditionally (the run-time writes of "setgenerate"). */
void ForceSetArg(const std::string& strName, const std::string& strValue);

/** The node runs on the test network ("-testnet"). Start-up sets it once from the option, before
 *  any other thread starts and before the chain is loaded; everything that depends on the
 *  network (message start, genesis, address and key versions, checkpoints) reads this flag, never
 *  the option, so all of them agree. Atomic: tests switch it while threads of an earlier case may
 *  still read it. */
extern std::atomic<bool> fTestNetwork;

#endif
