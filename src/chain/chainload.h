// Loading the chain at start-up (the block index from "blkindex.dat", the genesis block on a
// fresh data directory) and importing block files ("-loadblock").
// Threads: both run on the start-up thread; the import holds cs_main throughout.
#ifndef QUILLARET_CHAINLOAD_H
#define QUILLARET_CHAINLOAD_H

#include <cstdio>

/** Loads the block index; with fAllowNew creates the genesis block when the index is empty.
 *  False (logged) when the index cannot be loaded or the genesis block cannot be stored. */
bool LoadBlockIndex(bool fAllowNew = true);

/** Imports every block record of the file through ProcessBlock; takes ownership of the file
 *  and closes it. True when at least one block was accepted. */
bool LoadExternalBlockFile(FILE* pfileIn);

#endif
