/*
 * Wraps POSIX file calls so that a change of name can survive a crash. Renaming, creating and
 * removing each act on the file first and then go through SyncDirectoryOf, which commits the
 * directory entry. The sync and overwrite loops repeat a call broken off by a signal, while other
 * failures end them.
 */
#include "compat/fs.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include <boost/filesystem/operations.hpp>

bool GetDefaultDataFolder(boost::filesystem::path& pathRet)
{
    const char* pszHome = std::getenv("HOME");
    if (pszHome == nullptr || pszHome[0] == '\0') {
        pathRet = ".quillaret";
        return false;
    }
    pathRet = boost::filesystem::path(pszHome) / ".quillaret";
    return true;
}

void CreatePrivateDirectories(const boost::filesystem::path& path)
{
    namespace fs = boost::filesystem;
    boost::system::error_code ec;
    if (path.empty() || fs::is_directory(path, ec)) return;
    // Parents come first, since mkdir makes one level: for "a/b/c" the recursion makes "a", then
    // "a/b", then "a/b/c". The empty parent of "a" ends it.
    const fs::path pathParent = path.parent_path();
    if (!pathParent.empty()) CreatePrivateDirectories(pathParent);
    // Made private from the start: a mode set afterwards would leave a moment in which another
    // user could open it.
    if (mkdir(path.c_str(), 0700) == 0) return;
    // Saved at once, because the is_directory test below may change errno before the exception is
    // built.
    const int nError = errno;
    // Another process may have made it meanwhile.
    if (nError == EEXIST && fs::is_directory(path, ec)) return;
    throw fs::filesystem_error("cannot create the directory", path,
                               boost::system::error_code(nError, boost::system::system_category()));
}

// A rename is durable only once the directory entry that names the file is on disk.
static void SyncDirectoryOf(const boost::filesystem::path& path)
{
    boost::filesystem::path pathDir = path.parent_path();
    // A bare file name has no parent part; its entry is in the current directory.
    if (pathDir.empty()) pathDir = ".";
    int fd = open(pathDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    while (fsync(fd) != 0 && errno == EINTR) {
    }
    close(fd);
}

bool RenameOver(const boost::filesystem::path& pathSrc, const boost::filesystem::path& pathDest)
{
    // Only the name is made durable here; contents must be committed beforehand, as with
    // FlushAndSyncFile.
    if (std::rename(pathSrc.c_str(), pathDest.c_str()) != 0) return false;
    SyncDirectoryOf(pathDest);
    return true;
}

void FlushAndSyncFile(FILE* file)
{
    if (file == nullptr) return;
    // fsync covers only what the kernel holds, so the stdio buffer goes down first.
    std::fflush(file);
    int fd = fileno(file);
    if (fd < 0) return;
    while (fsync(fd) != 0 && errno == EINTR) {
    }
}

bool CreateEmptyFileDurably(const boost::filesystem::path& pathFile)
{
    // Without O_TRUNC an existing file keeps its contents.
    int fd = open(pathFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool fSynced = false;
    while (!(fSynced = fsync(fd) == 0) && errno == EINTR) {
    }
    close(fd);
    SyncDirectoryOf(pathFile);
    return fSynced;
}

bool RemoveFileDurably(const boost::filesystem::path& pathFile)
{
    // A file that is already missing counts as removed.
    if (unlink(pathFile.c_str()) != 0 && errno != ENOENT) return false;
    SyncDirectoryOf(pathFile);
    return true;
}

bool OverwriteAndRemoveFile(const boost::filesystem::path& pathFile)
{
    // No O_TRUNC here: truncating would release the old blocks, and the zeros could land in
    // others.
    int fd = open(pathFile.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) == 0) {
            static const std::vector<char> vZeros(1 << 16, 0);
            off_t nDone = 0;
            while (nDone < st.st_size) {
                // For a file of 100000 bytes the chunks are 65536 and 34464.
                const size_t nChunk = static_cast<size_t>(
                    std::min<off_t>(static_cast<off_t>(vZeros.size()), st.st_size - nDone));
                ssize_t nWritten = pwrite(fd, vZeros.data(), nChunk, nDone);
                if (nWritten < 0 && errno == EINTR) continue;
                if (nWritten <= 0) break;
                nDone += nWritten;
            }
            // Must precede the removal: zeros still in the cache could be dropped with the file
            // and never reach the disk.
            while (fdatasync(fd) != 0 && errno == EINTR) {
            }
        }
        close(fd);
    }
    return RemoveFileDurably(pathFile);
}

int64_t FreeDiskSpace(const boost::filesystem::path& path)
{
    struct statvfs st;
    if (statvfs(path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

std::string ProgramFilePath()
{
    // readlink does not terminate and silently truncates: grow until the result fits.
    std::vector<char> vBuffer(PATH_MAX);
    while (true) {
        ssize_t n = readlink("/proc/self/exe", vBuffer.data(), vBuffer.size());
        if (n < 0) return std::string();
        // A result that fills the buffer may be cut, so only a shorter one is accepted.
        if (static_cast<size_t>(n) < vBuffer.size()) return std::string(vBuffer.data(), n);
        if (vBuffer.size() >= 1 << 20) return std::string();
        vBuffer.resize(vBuffer.size() * 2);
    }
}

void OutputToDebugger(const char*) {}
