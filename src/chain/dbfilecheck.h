// A look at a database file before the environment opens it. The library trusts the pages of
// a file it opens: a file cut short or with damaged pages can crash it or make it loop for
// ever inside the open. The check runs the library's own verification and a read of every
// record in a child process, which alone ends when the file is that bad.
// Threads: call without holding cs_dbenv; the check itself takes it only to open the
// environment.
#ifndef QUILLARET_DBFILECHECK_H
#define QUILLARET_DBFILECHECK_H

#include <boost/filesystem/path.hpp>
#include <string>

/** True when the file at pathFile is a database whose "main" B-tree the library verifies and
 *  reads from its first record to its last. False, with the reason in strReasonRet, for a damaged
 *  file, and also when the check could not run, did not end in time or was stopped by a
 *  requested shut-down: a file that was not shown sound is not opened. Never throws. */
bool CheckDatabaseFile(const boost::filesystem::path& pathFile, std::string& strReasonRet);

/** Checks strFile of dbEnvironment before its first handle opens it: opens the environment
 *  first, so that its recovery has brought the file up to date, then CheckDatabaseFile. True
 *  without a check when the file does not exist yet (the handle creates it) or is already open
 *  in this process. Library exceptions from opening the environment reach the caller. */
bool CheckFileBeforeOpen(const std::string& strFile, std::string& strReasonRet);

#endif
