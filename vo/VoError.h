// Errors and per-thread error lists.
// Placeholder until the error lists are built: only the out-of-memory post.
#pragma once

// Marks out of memory on the calling thread's current error list; needs no
// allocation, so it cannot fail.
void voPostOutOfMemory();
