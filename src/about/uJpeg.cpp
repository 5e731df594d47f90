#include "uJpeg.h"
