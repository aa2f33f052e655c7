#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/interprocess/ipc/message_queue.hpp>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "gui/ipc.h"
#include "test_util.h"
#include "util/ui_interface.h"

namespace {

using boost::interprocess::message_queue;

const char* const CHILD_SUFFIX_VAR = "QUILLARET_IPC_TEST_SUFFIX";
const char* const CHILD_MODE_VAR = "QUILLARET_IPC_TEST_MODE";  // "uri": ipcSendURI; "raw": the bare queue
const char* const CHILD_TEXT_VAR = "QUILLARET_IPC_TEST_TEXT";  // messages, one a line

// The other process: sends each message and reports one result byte per message.
TEST(IpcTest, DISABLED_SendingChild)
{
    strIpcQueueTestSuffix = std::getenv(CHILD_SUFFIX_VAR);
    const std::string strMode = std::getenv(CHILD_MODE_VAR);
    std::istringstream ss(std::getenv(CHILD_TEXT_VAR));
    std::string strLine;
    while (std::getline(ss, strLine)) {
        char cResult = '?';
        if (strMode == "uri") {
            cResult = static_cast<char>('0' + ipcSendURI(strLine, "child"));
        } else {
            message_queue mq(boost::interprocess::open_only, ipcQueueName().c_str());
            cResult = mq.try_send(strLine.data(), strLine.size(), 0) ? 's' : 'f';
        }
        ASSERT_EQ(write(TEST_CHILD_REPORT_FD, &cResult, 1), 1);
    }
}

class IpcHandOverTest : public testing::Test
{
protected:
    void SetUp() override
    {
        strIpcQueueTestSuffix = "-test-" + std::to_string(getpid());
        message_queue::remove(ipcQueueName().c_str());
        connReceived = uiSignalHub.NotifyURIReceived.connect([this](const std::string& strURI) {
            std::lock_guard<std::mutex> lock(cs);
            vReceived.push_back(strURI);
        });
        pathScratch = MakeScratchDir("ipc");
    }
    void TearDown() override
    {
        ipcStop();
        connReceived.disconnect();
        message_queue::remove(ipcQueueName().c_str());
        strIpcQueueTestSuffix.clear();
        boost::filesystem::remove_all(pathScratch);
    }

    /** Runs the sending child; returns its result bytes. */
    std::string RunChild(const std::string& strMode, const std::string& strText)
    {
        pid_t pid = 0;
        int fdRead = -1;
        EXPECT_TRUE(SpawnTestChild(
            "IpcTest.DISABLED_SendingChild",
            {std::string(CHILD_SUFFIX_VAR) + "=" + strIpcQueueTestSuffix,
             std::string(CHILD_MODE_VAR) + "=" + strMode, std::string(CHILD_TEXT_VAR) + "=" + strText},
            pathScratch / "child.log", pid, fdRead));
        std::string strResult;
        char c;
        while (read(fdRead, &c, 1) == 1)
            strResult += c;
        close(fdRead);
        int nStatus = 0;
        waitpid(pid, &nStatus, 0);
        EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0)
            << ReadWholeFile(pathScratch / "child.log");
        return strResult;
    }

    /** Waits up to 5 s until n URIs arrived; returns them. */
    std::vector<std::string> WaitForReceived(size_t n)
    {
        auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
            {
                std::lock_guard<std::mutex> lock(cs);
                if (vReceived.size() >= n) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::lock_guard<std::mutex> lock(cs);
        return vReceived;
    }

    std::mutex cs;
    std::vector<std::string> vReceived;
    boost::signals2::connection connReceived;
    boost::filesystem::path pathScratch;
};

TEST(IpcTest, RecognisesOneURI)
{
    EXPECT_TRUE(ipcHasURIScheme("QuillareT:abc"));
    EXPECT_FALSE(ipcHasURIScheme("quillaret"));
    EXPECT_FALSE(ipcHasURIScheme("-quillaret:"));
    EXPECT_TRUE(ipcIsURIMessage("quillaret:mzBc4XEF?amount=1&label=a%20b"));
    EXPECT_TRUE(ipcIsURIMessage("quillaret:" + std::string(245, 'a')));
    EXPECT_FALSE(ipcIsURIMessage("quillaret:" + std::string(246, 'a')));
    EXPECT_FALSE(ipcIsURIMessage("quillaret:a b"));
    EXPECT_FALSE(ipcIsURIMessage("quillaret:a\nquillaret:b"));
    EXPECT_FALSE(ipcIsURIMessage(std::string("quillaret:a\0b", 13)));
    EXPECT_FALSE(ipcIsURIMessage("quillaret:\xc3\xa9"));
    EXPECT_FALSE(ipcIsURIMessage("http://example"));
    EXPECT_FALSE(ipcIsURIMessage(""));
}

TEST_F(IpcHandOverTest, BetweenTwoProcesses)
{
    // No instance: a second start goes on with its own.
    EXPECT_EQ(RunChild("uri", "quillaret:first"), std::string(1, '0' + IPC_NO_QUEUE));

    // A stale queue of an earlier run: its URI is delivered at the start, its junk dropped.
    {
        boost::interprocess::permissions perm(0600);
        message_queue mq(boost::interprocess::create_only, ipcQueueName().c_str(), IPC_MAX_MESSAGES,
                         IPC_MAX_MESSAGE_SIZE, perm);
        ASSERT_TRUE(mq.try_send("quillaret:stale", 15, 0));
        ASSERT_TRUE(mq.try_send("junk", 4, 0));
    }
    ipcInit();
    EXPECT_EQ(WaitForReceived(1), std::vector<std::string>{"quillaret:stale"});

    // The fresh queue is this user's alone.
    struct stat st;
    ASSERT_EQ(stat(("/dev/shm/" + ipcQueueName()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, getuid());

    EXPECT_EQ(RunChild("uri", "Quillaret:mzBc4XEF?amount=1"), std::string(1, '0' + IPC_SENT));
    EXPECT_EQ(WaitForReceived(2),
              (std::vector<std::string>{"quillaret:stale", "Quillaret:mzBc4XEF?amount=1"}));

    // What is not one URI never reaches the hub; what follows it still does.
    EXPECT_EQ(RunChild("raw", "quillaret:a b\nquillaret:next"), "ss");
    EXPECT_EQ(WaitForReceived(3).back(), "quillaret:next");
    EXPECT_EQ(RunChild("raw", "hello"), "s");
    EXPECT_EQ(RunChild("uri", "quillaret:" + std::string(300, 'a')), std::string(1, '0' + IPC_ERROR));
    EXPECT_EQ(RunChild("uri", "quillaret:last"), std::string(1, '0' + IPC_SENT));
    EXPECT_EQ(WaitForReceived(4), (std::vector<std::string>{"quillaret:stale", "Quillaret:mzBc4XEF?amount=1",
                                                            "quillaret:next", "quillaret:last"}));

    // Once the receiver has ended, the queue is gone.
    ipcStop();
    EXPECT_EQ(RunChild("uri", "quillaret:late"), std::string(1, '0' + IPC_NO_QUEUE));
}

// A queue counts only while a receiver holds it: one left by an ended instance takes nothing,
// while a running receiver's full queue is waited on; what it would drop is refused up front.
TEST_F(IpcHandOverTest, HandsOverOnlyToARunningReceiver)
{
    auto nWaiting = [] {
        message_queue mq(boost::interprocess::open_only, ipcQueueName().c_str());
        return mq.get_num_msg();
    };
    {
        boost::interprocess::permissions perm(0600);
        message_queue mq(boost::interprocess::create_only, ipcQueueName().c_str(), IPC_MAX_MESSAGES,
                         IPC_MAX_MESSAGE_SIZE, perm);
    }
    EXPECT_EQ(RunChild("uri", "quillaret:orphan"), std::string(1, '0' + IPC_NO_QUEUE));
    EXPECT_EQ(nWaiting(), 0u);

    ipcInit();
    // The receiver takes one a second and the queue holds two: the last ones wait for room.
    EXPECT_EQ(RunChild("uri", "quillaret:1\nquillaret:2\nquillaret:3\nquillaret:4"), "0000");
    EXPECT_EQ(WaitForReceived(4),
              (std::vector<std::string>{"quillaret:1", "quillaret:2", "quillaret:3", "quillaret:4"}));

    EXPECT_EQ(RunChild("uri", "quillaret:x?label=\xc3\xa9t\xc3\xa9\nquillaret:a b\nquillaret:x?label=%C3%A9"),
              std::string(2, '0' + IPC_REFUSED) + std::string(1, '0' + IPC_SENT));
    EXPECT_EQ(WaitForReceived(5).back(), "quillaret:x?label=%C3%A9");
}

/** Puts a file at the queue's name whose header says "initializing" for ever: the managed header
 *  begins with a 32-bit state word (0 uninitialized, 1 initializing, 2 initialized), which an
 *  opener waits on until the creator sets it to 2. */
void PlantStuckQueue(const std::string& strPath, mode_t mode, uid_t uid)
{
    std::vector<char> vData(4096, 0);
    const uint32_t nInitializing = 1;
    std::memcpy(vData.data(), &nInitializing, sizeof(nInitializing));
    int fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << strPath;
    EXPECT_EQ(write(fd, vData.data(), vData.size()), static_cast<ssize_t>(vData.size()));
    EXPECT_EQ(fchown(fd, uid, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(fchmod(fd, mode), 0);
    close(fd);
}

/** Runs fn on a thread of its own; false when it has not returned within nSeconds (the thread is
 *  then left behind, and the process ends without waiting for it). */
bool ReturnsWithin(const std::function<void()>& fn, int nSeconds)
{
    auto pDone = std::make_shared<std::promise<void>>();
    std::future<void> done = pDone->get_future();
    std::thread([fn, pDone] {
        fn();
        pDone->set_value();
    }).detach();
    return done.wait_for(std::chrono::seconds(nSeconds)) == std::future_status::ready;
}

// Another local user can put a file at our queue's name; one that never gets ready must not hold
// the window's start or a second start (opening waits for the header), and one that is not ours
// alone is not opened at all. One of our own that no receiver holds is not opened either: there is
// no instance to hand over to. The watchdog is far above the second the opener may wait.
TEST_F(IpcHandOverTest, APlantedOrStuckQueueIsGivenUpAtOnce)
{
    const std::string strPath = "/dev/shm/" + ipcQueueName();
    struct Case
    {
        const char* pszWhat;
        mode_t mode;
        bool fOtherUser;
        IpcSendResult result;
        const char* pszError;  // null: none
    };
    const Case cases[] = {
        {"our own, stuck while initializing", 0600, false, IPC_NO_QUEUE, nullptr},
        {"our own, readable by others", 0644, false, IPC_ERROR, "is not this user's own; not used"},
        {"another user's", 0600, true, IPC_ERROR, "is not this user's own; not used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        if (c.fOtherUser && getuid() != 0) continue;  // only root can give a file away
        PlantStuckQueue(strPath, c.mode, c.fOtherUser ? 65534 : getuid());

        ASSERT_TRUE(ReturnsWithin([] { ipcInit(); }, 30)) << "ipcInit waits on the queue";
        ipcStop();
        auto pResult = std::make_shared<std::pair<IpcSendResult, std::string>>(IPC_SENT, "");
        ASSERT_TRUE(ReturnsWithin(
            [pResult] { pResult->first = ipcSendURI("quillaret:x", "main()", &pResult->second); }, 30))
            << "ipcSendURI waits on the queue";
        EXPECT_EQ(pResult->first, c.result);
        if (c.pszError) {
            EXPECT_EQ(pResult->second.rfind("main() - ", 0), 0u) << pResult->second;
            EXPECT_NE(pResult->second.find(c.pszError), std::string::npos) << pResult->second;
        } else {
            EXPECT_EQ(pResult->second, "");
        }
        unlink(strPath.c_str());
    }
}

}  // namespace
