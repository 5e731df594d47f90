/*
 * Logs before throwing, so the error line is kept either way.
 */
#include "core/log/Errors.h"

#include "core/log/uLog.h"

void LogThenRaise(TLog& log, bool unattended, const std::string& message) {
    log.AddError(message);
    if (!unattended) throw TError(message);
}
