// The data directory (base and network-specific, computed once from the options and cached), the
// files named relative to it (configuration file, pid file) with the configuration file's reader,
// and the small file helpers the storage code shares: rename over, flush to disk, size of an
// open file. Uses the options only; the debug log sits above it and writes its one notice.
// Threads: the path computation is serialised by csPathCached; the file helpers keep no state.
#ifndef QUILLARET_DATADIR_H
#define QUILLARET_DATADIR_H

#include <sys/types.h>

#include <atomic>
#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "util/options.h"
#include "util/sync.h"

extern CRecursiveLock csPathCached;

/** The data directory: with fNetSpecific false the base directory ("-datadir", else
 *  DefaultDataDirPath()), with it true the directory of the network in use (the base, plus
 *  "testnet" under "-testnet"). The first successful call creates the directory and its parents
 *  that are missing, each with mode 0700 (a failure throws boost::filesystem::filesystem_error)
 *  and caches the path for the life of the
 *  process. When "-datadir" names no existing directory the result is empty, nothing is created
 *  and nothing is cached. REQUIRES: the options are parsed. The reference stays valid. */
const boost::filesystem::path& DataDirPath(bool fNetSpecific = true);

/** Set by a program before anything can log: until the command line is parsed
 *  (fCommandLineParsed), DataDirPath then returns an empty path and caches nothing, so that an
 *  early log line is dropped rather than fixing the directory from options not yet read. Off
 *  unless set (tests fill the options without parsing a command line). */
extern std::atomic<bool> fDataDirAwaitsCommandLine;

/** The default base directory, "$HOME/.quillaret"; without a home directory, logs that and
 *  returns the relative ".quillaret". Creates nothing. */
boost::filesystem::path DefaultDataDirPath();

/** Forgets both cached paths, so the next DataDirPath call computes them again. For tests only:
 *  references handed out earlier then see the change. */
void ClearDataDirCache();

/** True for a path that starts with "/". Relative option values ("-conf", "-pid") are taken
 *  against the data directory. */
bool IsAbsolutePath(const boost::filesystem::path& path);

/** "-pid" (default "quillaretd.pid"); a relative path is taken against DataDirPath(true). */
boost::filesystem::path PidFilePath();

/** Writes "<pid>\n" to the file, replacing it; does nothing when the file cannot be created. */
void WritePidFile(const boost::filesystem::path& path, pid_t pid);

/** Renames pathSrc onto pathDest, replacing an existing destination, durably. True on success. */
bool MoveFileOver(const boost::filesystem::path& pathSrc, const boost::filesystem::path& pathDest);

/** Flushes the stdio buffer and commits the file to disk. Reports nothing. */
void FlushFileToDisk(FILE* file);

/** The size of an open file, with its position left where it was; -1 when the seek fails.
 *  Sizes beyond the 32-bit range read as INT32_MAX. */
int32_t FileSizeOf(FILE* file);

/** Adds the settings of the file at ConfigFilePath() to the two maps: a name already in
 *  mapSettingsRet keeps its value (so the command line wins, and the first occurrence in the
 *  file wins over later ones), every value is appended to mapMultiSettingsRet. Names are taken
 *  as written, not lower-cased. A file that cannot be opened is skipped without a message.
 *  Throws boost::program_options::error (invalid_config_file_syntax for a line that is neither
 *  a comment, a "[section]" nor name=value; unknown_option for a line with an empty name). */
void LoadConfigFile(std::map<std::string, std::string>& mapSettingsRet,
                    std::map<std::string, std::vector<std::string>>& mapMultiSettingsRet);

/** "-conf" (default "quillaret.conf"); a relative path is taken against DataDirPath(false), so
 *  both networks read the same file. */
boost::filesystem::path ConfigFilePath();

/** True once after DefaultDataDirPath found no home directory: the debug log then writes
 *  "DefaultDataDirPath() : no home directory, could not obtain requested path.". */
bool TakeNoHomeDirectoryNotice();

#endif
