#include "uFileListModel.h"
