#include "chain/dbfilecheck.h"

#include <db_cxx.h>

#include <boost/filesystem/operations.hpp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "chain/db.h"
#include "compat/childrun.h"
#include "util/datadir.h"
#include "util/shutdown.h"

namespace {

/** A sound file verifies at several megabytes a second; the allowance is far beyond that, so
 *  that only a library caught in a loop runs into it. */
int64_t CheckTimeoutMillis(uintmax_t nFileBytes)
{
    return 120000 + static_cast<int64_t>(nFileBytes / 1048576) * 1000;
}

/** In the child: the library's verification of the whole file, then a cursor over every record
 *  of "main", as the loaders read it. Handles stand alone (no environment): nothing here
 *  touches the node's environment, its log or the file. Returns the child's exit code. */
int VerifyAndReadInChild(const std::string& strPath, int fdReport)
{
    FILE* fileReport = fdopen(fdReport, "w");
    try {
        {
            // verify destroys its handle, whatever the outcome.
            Db* pdbVerify = new Db(nullptr, 0);
            pdbVerify->set_errfile(fileReport);
            pdbVerify->verify(strPath.c_str(), nullptr, nullptr, 0);
        }
        Db db(nullptr, 0);
        db.set_errfile(fileReport);
        db.open(nullptr, strPath.c_str(), "main", DB_BTREE, DB_RDONLY, 0);
        Dbc* pcursor = nullptr;
        db.cursor(nullptr, &pcursor, 0);
        Dbt datKey, datValue;
        while (pcursor->get(&datKey, &datValue, DB_NEXT) == 0) {
        }
        pcursor->close();
        db.close(0);
    } catch (const std::exception& e) {
        // The child ends with _exit, which writes out no buffer.
        if (fileReport != nullptr) {
            std::fprintf(fileReport, "%s\n", e.what());
            std::fflush(fileReport);
        }
        return 1;
    }
    return 0;
}

/** The first line the library or the child wrote: the first fault found. */
std::string FirstLine(const std::string& strText)
{
    const size_t nStart = strText.find_first_not_of("\r\n");
    if (nStart == std::string::npos) return "";
    return strText.substr(nStart, strText.find_first_of("\r\n", nStart) - nStart);
}

}  // namespace

bool CheckDatabaseFile(const boost::filesystem::path& pathFile, std::string& strReasonRet)
{
    boost::system::error_code ec;
    const uintmax_t nFileBytes = boost::filesystem::file_size(pathFile, ec);
    if (ec) {
        strReasonRet = "cannot read its size: " + ec.message();
        return false;
    }
    const std::string strPath = pathFile.string();
    CChildRunResult result;
    try {
        result =
            RunInChildProcess([&strPath](int fdReport) { return VerifyAndReadInChild(strPath, fdReport); },
                              CheckTimeoutMillis(nFileBytes), []() { return fShutdownRequested.load(); });
    } catch (const std::exception& e) {
        strReasonRet = std::string("the check could not run: ") + e.what();
        return false;
    }
    switch (result.nEnd) {
        case CHILD_RUN_EXITED:
            if (result.nExitCode == 0) return true;
            strReasonRet = FirstLine(result.strOutput);
            if (strReasonRet.empty()) strReasonRet = "it does not verify";
            return false;
        case CHILD_RUN_SIGNALLED:
            strReasonRet =
                "reading it ended the checking process with signal " + std::to_string(result.nSignal);
            return false;
        case CHILD_RUN_TIMED_OUT:
            strReasonRet = "reading it did not end";
            return false;
        case CHILD_RUN_STOPPED:
            strReasonRet = "the check was stopped by the shut-down";
            return false;
        case CHILD_RUN_NOT_STARTED:
            break;
    }
    strReasonRet = "the check could not run: " + result.strOutput;
    return false;
}

bool CheckFileBeforeOpen(const std::string& strFile, std::string& strReasonRet)
{
    {
        LOCK(dbEnvironment.cs_dbenv);
        if (!dbEnvironment.Open(DataDirPath(true))) {
            strReasonRet = "the database environment did not open";
            return false;
        }
        auto it = dbEnvironment.mapDbHandles.find(strFile);
        if (it != dbEnvironment.mapDbHandles.end() && it->second != nullptr) return true;
    }
    const boost::filesystem::path pathFile = DataDirPath(true) / strFile;
    boost::system::error_code ec;
    if (boost::filesystem::status(pathFile, ec).type() == boost::filesystem::file_not_found) return true;
    return CheckDatabaseFile(pathFile, strReasonRet);
}
