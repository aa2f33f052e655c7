#include "main.h"

CRecursiveLock cs_main;
int nBestHeight = -1;

bool IsInitialBlockSync()
{
    // Until the block index exists the node has nothing to catch up with.
    return false;
}
