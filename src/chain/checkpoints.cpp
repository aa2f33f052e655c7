#include "chain/checkpoints.h"

#include <cassert>
#include <cstring>
#include <memory>

#include "util/options.h"
#include "util/textformat.h"

namespace {

// No main-network chain exists yet, so no checkpoint can be named. A placeholder hash here
// would make every node refuse the real block at that height. Add entries as
// {height, "0x" + 64 hex digits} once the chain has them.
const std::vector<std::pair<int, const char*>> vMainCheckpointTexts = {};

std::unique_ptr<const std::map<int, uint256>> pTestTable;

}  // namespace

std::map<int, uint256> BuildCheckpointTable(const std::vector<std::pair<int, const char*>>& vTexts)
{
    std::map<int, uint256> mapTable;
    for (const auto& entry : vTexts) {
        const char* pszHash = entry.second;
        assert(std::strlen(pszHash) == 66 && pszHash[0] == '0' && pszHash[1] == 'x' &&
               IsHexString(std::string(pszHash + 2)));
        mapTable[entry.first] = uint256(pszHash);
    }
    return mapTable;
}

const std::map<int, uint256> mapCheckpointHashes = BuildCheckpointTable(vMainCheckpointTexts);

const std::map<int, uint256>& ActiveCheckpointTable()
{
    static const std::map<int, uint256> mapNone;
    if (fTestNetwork) return mapNone;
    return pTestTable ? *pTestTable : mapCheckpointHashes;
}

bool CheckpointMatches(int nHeight, const uint256& hashBlock)
{
    const std::map<int, uint256>& mapTable = ActiveCheckpointTable();
    auto it = mapTable.find(nHeight);
    return it == mapTable.end() || it->second == hashBlock;
}

int GetLastCheckpointHeight()
{
    const std::map<int, uint256>& mapTable = ActiveCheckpointTable();
    return mapTable.empty() ? 0 : mapTable.rbegin()->first;
}

void SetCheckpointTableForTests(std::map<int, uint256> mapTable)
{
    pTestTable.reset(new std::map<int, uint256>(std::move(mapTable)));
}

void RestoreCheckpointTable()
{
    pTestTable.reset();
}
