// Must not build: the core sees no window header.
#include "gui/common/uDialogs.h"
