// The block-index database's transaction records: where a transaction is stored (CDiskTxPos)
// and where each of its outputs was spent (CTxSpendIndex). Only the record values live here so
// far; the database handle that reads and writes them is still to come.
// Plain values: not thread-safe per object; the chain state they describe is under cs_main.
#ifndef QUILLARET_TXDB_H
#define QUILLARET_TXDB_H

#include <cstdint>
#include <vector>

/** A transaction's place in the block files; null when nFile is 0xffffffff. */
class CDiskTxPos
{
public:
    uint32_t nFile;
    uint32_t nBlockPos;
    uint32_t nTxPos;

    CDiskTxPos() { SetNull(); }
    CDiskTxPos(uint32_t nFileIn, uint32_t nBlockPosIn, uint32_t nTxPosIn)
        : nFile(nFileIn), nBlockPos(nBlockPosIn), nTxPos(nTxPosIn)
    {
    }

    void SetNull()
    {
        nFile = 0xffffffff;
        nBlockPos = 0;
        nTxPos = 0;
    }
    bool IsNull() const { return nFile == 0xffffffff; }
};

/** Where a transaction of the best chain is stored and, per output in output order, the
 *  position of the transaction that spent it (null while unspent). */
class CTxSpendIndex
{
public:
    CDiskTxPos posTx;
    std::vector<CDiskTxPos> vSpent;

    void SetNull()
    {
        posTx.SetNull();
        vSpent.clear();
    }
};

#endif
