// For test builds only: a getrandom(2) that gives every process the same
// bytes, linked into a test program in place of the C library's, so that
// two programs exporting the same inputs draw the same salts and write the
// same bytes. No shipped program links it.
#pragma once

// Starts the sequence again, as a fresh process would, before another
// export in the same process.
void restartFixedRandom();
