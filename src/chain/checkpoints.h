// Checkpoints: block hashes of the main network fixed at known heights. The table is built once
// at start-up and then only read; on the test network every function answers as if it were
// empty. Reads are safe from any thread; the test hook below may only run while no other thread
// uses the checkpoints.
#ifndef QUILLARET_CHECKPOINTS_H
#define QUILLARET_CHECKPOINTS_H

#include <map>
#include <utility>
#include <vector>

#include "util/uint256.h"

/** The main network's checkpoints, height to block hash. */
extern const std::map<int, uint256> mapCheckpointHashes;

/** Builds a table from (height, text) pairs, each text "0x" and 64 hex digits, most significant
 *  first. REQUIRES: every text has that form (the texts are built in, not outside input). */
std::map<int, uint256> BuildCheckpointTable(const std::vector<std::pair<int, const char*>>& vTexts);

/** The table the functions below consult: mapCheckpointHashes (or the injected test table),
 *  and an empty one while "-testnet" is set. */
const std::map<int, uint256>& ActiveCheckpointTable();

/** False only when a checkpoint sits at nHeight and its hash is not hashBlock. */
bool CheckpointMatches(int nHeight, const uint256& hashBlock);

/** The highest checkpointed height; 0 when there is none. */
int GetLastCheckpointHeight();

/** The block-index entry of the highest checkpoint whose hash mapIndex holds, or null when it
 *  holds none. Only the hash's presence counts, not the entry's height or whether it is on the
 *  best chain. MapIndex is the block index (hash to entry pointer): the block-index code
 *  provides FindLastCheckpointEntry() over mapBlockIndex with this. REQUIRES: cs_main. */
template <typename MapIndex>
typename MapIndex::mapped_type FindLastCheckpointEntryIn(const MapIndex& mapIndex)
{
    const std::map<int, uint256>& mapTable = ActiveCheckpointTable();
    for (auto it = mapTable.rbegin(); it != mapTable.rend(); ++it) {
        auto mi = mapIndex.find(it->second);
        if (mi != mapIndex.end()) return mi->second;
    }
    return nullptr;
}

/** Tests only: makes the functions above consult mapTable in place of mapCheckpointHashes until
 *  RestoreCheckpointTable. "-testnet" still hides it. */
void SetCheckpointTableForTests(std::map<int, uint256> mapTable);
void RestoreCheckpointTable();

#endif
