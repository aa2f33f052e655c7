#include "util/version.h"

const std::string strClientName("Kestrow");
const std::string strClientBuild("v1.3.0.0-ge8afd71-beta");
const std::string strClientDate("$Format:%cD");
