// Must not build: the platform layer sees nothing above it.
#include "core/log/uLog.h"
