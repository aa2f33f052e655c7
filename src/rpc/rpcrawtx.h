// Reading transactions from the hex text that the raw-transaction commands take.
#ifndef QUILLARET_RPC_RPCRAWTX_H
#define QUILLARET_RPC_RPCRAWTX_H

#include <string>
#include <vector>

#include "script/transaction.h"

/** Turns the text into bytes (white space between byte pairs skipped, reading stops at the
 *  first character that is not a hexadecimal digit) and reads transactions from them in network
 *  encoding, appending them to vtxRet: one, with any bytes after it ignored, or with fAll one
 *  after another until every byte is used. False when a read fails (also for no bytes at all). */
bool ReadTransactionHex(const std::string& strHex, std::vector<CTransaction>& vtxRet, bool fAll);

#endif
