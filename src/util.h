// The core foundation in one include: options, the debug log, the data directory, text
// formatting, named locks and the clocks. Each component's header states its own thread rules.
#ifndef QUILLARET_UTIL_H
#define QUILLARET_UTIL_H

#include "datadir.h"
#include "debuglog.h"
#include "options.h"
#include "sync.h"
#include "textformat.h"
#include "timedata.h"

#endif
