// Error codes of the Windows API, for systemErrorText (platform.h), which
// platform_win_error.cpp implements with them.
#pragma once

namespace convert::platform {

// The calling thread's last error, for a call that failed; never 0, which
// would stand for success.
int lastError();

// The Windows error code that an NTSTATUS stands for, as Windows maps it
// (RtlNtStatusToDosError), so that its text is worded as the other
// failures are.
int errorOfStatus(long status);

}  // namespace convert::platform
