// Builds: the core sees its own headers and the platform's.
#include "core/copy/uTarget.h"
#include "core/platform/Platform.h"
