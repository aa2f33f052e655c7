// The best-chain switch: connecting and disconnecting blocks against the transaction index, the
// move of the best chain onto the branch with the most work, and the record of chains that
// failed to connect. CBlock::ConnectBlock, DisconnectBlock, SetBestChain and SetBestChainInner
// (block.h) and CTransaction::DisconnectInputs (transaction.h) are defined here too.
// Threads: everything runs under cs_main on the caller's thread.
#ifndef QUILLARET_CHAINSWITCH_H
#define QUILLARET_CHAINSWITCH_H

class CChainIndexEntry;
class CTxDB;

/** Moves the transaction index and the successor links from the best chain to the branch that
 *  ends at pindexNew, inside txdb's open transaction, and commits. On false the transaction is
 *  left open for the caller to abort. REQUIRES: cs_main. */
bool Reorganize(CTxDB& txdb, CChainIndexEntry* pindexNew);

/** Records that the chain ending at pindexNew failed to connect: remembers its work as the best
 *  invalid work when it is more, and logs both chains. REQUIRES: cs_main. */
void InvalidChainFound(CChainIndexEntry* pindexNew);

#endif
