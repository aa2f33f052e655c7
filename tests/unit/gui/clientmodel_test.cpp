#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <atomic>
#include <chrono>
#include <thread>

#include "chain/main.h"
#include "gui/clientmodel.h"
#include "gui_test_util.h"
#include "util/sync.h"
#include "util/ui_interface.h"

namespace {

void SetBestHeight(int nHeight)
{
    LOCK(cs_main);
    nBestHeight = nHeight;
}

TEST(ClientModelTest, PollEmitsOnChangeAndSkipsABusyChainLock)
{
    const int nPrevHeight = nBestHeight;
    SetBestHeight(7);
    ClientModel model(nullptr);
    QSignalSpy spyBlocks(&model, &ClientModel::numBlocksChanged);
    QSignalSpy spyMining(&model, &ClientModel::miningChanged);

    model.updateTimer();
    ASSERT_EQ(spyBlocks.count(), 1);
    EXPECT_EQ(spyBlocks.at(0).at(0), QVariant(7));
    model.updateTimer();
    EXPECT_EQ(spyBlocks.count(), 1);  // nothing changed
    EXPECT_EQ(model.getNumBlocksAtStartup(), 7);

    // A core thread holds the chain lock (and may be waiting for this thread): the poll does not
    // wait for it and tries again next round.
    std::atomic<bool> fHeld(false), fRelease(false);
    std::thread holder([&]() {
        LOCK(cs_main);
        nBestHeight = 8;
        fHeld = true;
        while (!fRelease)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!fHeld)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto start = std::chrono::steady_clock::now();
    model.updateTimer();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(spyBlocks.count(), 1);
    EXPECT_EQ(model.getNumBlocks(), 7);  // the last height seen
    fRelease = true;
    holder.join();
    model.updateTimer();
    ASSERT_EQ(spyBlocks.count(), 2);
    EXPECT_EQ(spyBlocks.at(1).at(0), QVariant(8));
    EXPECT_EQ(model.getNumBlocksAtStartup(), 7);  // taken once

    EXPECT_EQ(spyMining.count(), 0);  // no miner rate
    SetBestHeight(nPrevHeight);
}

TEST(ClientModelTest, PoolMiningRecordsTheReportedRate)
{
    ClientModel model(nullptr);
    QSignalSpy spyMining(&model, &ClientModel::miningChanged);
    model.setMiningStatus(ClientModel::PoolMining, true, 4, 2500);
    ASSERT_EQ(spyMining.count(), 1);
    EXPECT_EQ(spyMining.at(0).at(0), QVariant(true));
    EXPECT_EQ(spyMining.at(0).at(1), QVariant(2500));
    EXPECT_EQ(model.miningType(), ClientModel::PoolMining);
    EXPECT_TRUE(model.getMining());
    EXPECT_EQ(model.getMiningThreads(), 4);
    model.updateTimer();  // the poll never reports a rate while pool mining
    EXPECT_EQ(spyMining.count(), 1);
}

TEST(ClientModelTest, HubSignalsArriveAsQueuedCalls)
{
    auto pModel = std::make_unique<ClientModel>(nullptr);
    QSignalSpy spyConnections(pModel.get(), &ClientModel::numConnectionsChanged);
    QSignalSpy spyBlocks(pModel.get(), &ClientModel::numBlocksChanged);
    QSignalSpy spyError(pModel.get(), &ClientModel::error);
    std::thread raiser([]() {
        uiSignalHub.NotifyConnectionCountChanged(3);
        uiSignalHub.NotifyAlertChanged(uint256(), CT_UPDATED);
    });
    raiser.join();
    EXPECT_EQ(spyConnections.count(), 0);  // not yet: the GUI thread runs them
    QCoreApplication::processEvents();
    ASSERT_EQ(spyConnections.count(), 1);
    EXPECT_EQ(spyConnections.at(0).at(0), QVariant(3));
    EXPECT_EQ(spyBlocks.count(), 1);  // an alert change refreshes the status only
    EXPECT_EQ(spyError.count(), 0);

    // Once the model is gone, the hub no longer reaches it.
    pModel.reset();
    uiSignalHub.NotifyConnectionCountChanged(4);
    QCoreApplication::processEvents();
}

}  // namespace
