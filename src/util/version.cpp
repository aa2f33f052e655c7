/*
 * Defines the client's name, build and date texts as constants.
 */
#include "util/version.h"

#include "util/builddate.h"

const std::string strClientName("Kestrow");
const std::string strClientBuild("v1.3.0.0-ge8afd71-beta");
const std::string strClientDate(QUILLARET_BUILD_DATE);
