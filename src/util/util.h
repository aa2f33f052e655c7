// Folder util/: the foundation every other folder builds on: serialization streams, 256-bit
// integers and big numbers, options and the configuration file, the debug log, the data
// directory, locks and threads, text and money formats, the signal hub, clocks, randomness and
// secure memory. It may use compat/ only.
//
// The core foundation in one include: options, the debug log, the data directory, text
// formatting, named locks and the clocks. Each component's header states its own thread rules.
#ifndef QUILLARET_UTIL_H
#define QUILLARET_UTIL_H

#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/sync.h"
#include "util/textformat.h"
#include "util/timedata.h"

#endif
