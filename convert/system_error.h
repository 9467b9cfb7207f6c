// The system's reasons as errno values on every platform, so one strerror
// text serves all messages.
#pragma once

#if defined(_WIN32)
// The errno value closest to a Win32 error code; EIO for the rest.
int ErrnoFromWindowsError(unsigned long error);
#endif
