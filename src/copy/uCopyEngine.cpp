#include "uCopyEngine.h"
