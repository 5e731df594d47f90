#pragma once
// The threads a load stats its files on: the platform's pool, with the
// loading thread as its owner. The list is built on the loading thread
// alone, in the order the load gives.
#include "core/platform/ThreadPool.h"

using TLoadPool = platform::TThreadPool;
