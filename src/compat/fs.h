// Folder compat/: the only code that knows it runs on Linux (files, sockets and polling,
// interface addresses, threads, signals, locked memory). It uses nothing else of ours.
//
// The Linux side of the data directory and file helpers: the user's default data folder, rename
// with replacement, flushing to disk, free space, the program's own path and the debugger route.
// Nothing here keeps state; every function is safe for concurrent use.
#ifndef QUILLARET_COMPAT_FS_H
#define QUILLARET_COMPAT_FS_H

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <cstdio>
#include <string>

/** Sets pathRet to the default data directory, "$HOME/.quillaret", and returns true. Without a
 *  usable HOME (unset or empty) returns false and sets pathRet to the relative ".quillaret", which
 *  then lives in the current directory. Creates nothing. */
bool GetDefaultDataFolder(boost::filesystem::path& pathRet);

/** Creates path and every missing parent with mode 0700 (less what the umask takes), as
 *  boost::filesystem::create_directories would otherwise; directories that exist are left as
 *  they are. Throws boost::filesystem::filesystem_error when one cannot be created. */
void CreatePrivateDirectories(const boost::filesystem::path& path);

/** Renames pathSrc onto pathDest, replacing an existing file, then syncs the destination's
 *  directory so the new name survives a crash. True when the rename itself succeeded. */
bool RenameOver(const boost::filesystem::path& pathSrc, const boost::filesystem::path& pathDest);

/** Flushes the stdio buffer of an open file and commits its descriptor to disk. A null file is
 *  ignored; failures are not reported. */
void FlushAndSyncFile(FILE* file);

/** Creates pathFile empty when it is missing and syncs it and its directory, so that it is
 *  there after a crash. True when the file exists afterwards. Takes no room beyond the
 *  directory entry, so it works on a full disk. */
bool CreateEmptyFileDurably(const boost::filesystem::path& pathFile);

/** Removes pathFile and syncs its directory; true when no file of the name is left. */
bool RemoveFileDurably(const boost::filesystem::path& pathFile);

/** Overwrites pathFile with zeros over its whole length, commits that to disk, then removes the
 *  file (as RemoveFileDurably): what it held is then gone from the disk's blocks too, as far as
 *  the file system writes in place. True when the file is gone, even where the overwrite failed. */
bool OverwriteAndRemoveFile(const boost::filesystem::path& pathFile);

/** Bytes available to an unprivileged user on the file system holding path, or -1 when the
 *  file system cannot be queried. */
int64_t FreeDiskSpace(const boost::filesystem::path& path);

/** The absolute path of the running program ("/proc/self/exe"); empty when it cannot be read. */
std::string ProgramFilePath();

/** Hands one complete log line to an attached debugger. Linux has no debugger output channel, so
 *  this does nothing; "-printtodebugger" is accepted and has no visible effect. */
void OutputToDebugger(const char* pszLine);

#endif
