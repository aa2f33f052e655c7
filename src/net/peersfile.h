// The peers file "peers.dat": the address manager's saved form between the network's message
// start and a double SHA-256 checksum, saved by writing a temporary "peers.dat.%04x" next to it,
// forcing it to disk and renaming it over the old file, so no half-written file is ever left.
// The functions hold the manager's lock only while its body is written or read; the file work
// happens outside it. CAddrman::Write and CAddrman::Read are declared in addrman.h.
#ifndef QUILLARET_PEERSFILE_H
#define QUILLARET_PEERSFILE_H

#include <boost/filesystem/path.hpp>

#include "net/addrman.h"

/** Names the peers file: the network-specific data directory / "peers.dat". */
class CAddrmanFile
{
public:
    /** REQUIRES: the options are parsed (the data directory is taken from them). */
    CAddrmanFile();

    boost::filesystem::path pathAddr;
};

#endif
