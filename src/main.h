// The chain state: the process-wide globals of the block chain and the queries over them.
// Every global here is read and written under cs_main.
#ifndef QUILLARET_MAIN_H
#define QUILLARET_MAIN_H

#include "sync.h"

/** Guards the block index, the best chain and the memory pool. Taken before every other lock. */
extern CRecursiveLock cs_main;

/** Height of the best chain's tip; -1 while no chain is loaded. REQUIRES: cs_main. */
extern int nBestHeight;

/** True while the node is still catching up with the network's chain. */
bool IsInitialBlockSync();

#endif
